"""A PyVISA resource manager on our VISA library, with PyVISA's gaps for GPIB-VXI mended."""
import collections
import logging
import os

from pyvisa import constants, errors, highlevel
from pyvisa.resources import Resource

from . import gaps
from .resources import CLASSES, GPIBVXIMessageInstrument

logger = logging.getLogger(__name__)

# The library's file by name, for an installed library on the system's search path.
LIBRARY_NAME = "libtelmorvisa.so.1"

_GPIB_VXI_INSTR = (constants.InterfaceType.gpib_vxi, "INSTR")


def library_path():
    """The library of the build this copy of the module belongs to, else the installed one
    by name.  (The library finds the interpreter image of its own build or install.)"""
    try:
        from . import _build
    except ImportError:
        return LIBRARY_NAME
    return _build.LIBRARY if os.path.exists(_build.LIBRARY) else LIBRARY_NAME


def _own_classes():
    """Our classes for the (interface type, resource class) pairs PyVISA has none for."""
    return {key: python_class for key, python_class in CLASSES.items() if gaps.registered_class(*key) is None}


class ResourceManager(highlevel.ResourceManager):
    """pyvisa.ResourceManager on our library (by default the one of this build).

    `mends` says what was mended on this PyVISA: the functions whose bus address and size
    types were widened, whether viMemAlloc's output was, the types added, whether names are
    kept as written, and the resource classes supplied.
    """

    # Registrations on this class stay here; lookups fall back to PyVISA's own table.
    _resource_classes = collections.ChainMap(_own_classes(), highlevel.ResourceManager._resource_classes)

    def __new__(cls, visa_library=None):
        obj = super().__new__(cls, library_path() if visa_library is None else visa_library)
        if not isinstance(obj, cls):
            raise RuntimeError(f"a {type(obj).__name__} already serves {obj.visalib.library_path}: "
                               "create the telmorvisa.ResourceManager first")
        # Once per library object: a second manager on it finds the mends already made.
        mends = getattr(obj.visalib, "telmor_mends", None)
        if mends is None:
            mends = {
                "types": gaps.mend_bus_types(),
                "bus_arguments": gaps.mend_bus_arguments(obj.visalib.lib),
                "memory_allocation": gaps.mend_memory_allocation(obj.visalib),
                "names": bool(gaps.rewritten_names()),
                "classes": sorted(f"{key[0].name}::{key[1]}" for key in cls._resource_classes.maps[0]),
            }
            obj.visalib.telmor_mends = mends
            logger.debug("mended: %s", mends)
        obj.mends = mends
        return obj

    def _message_class(self):
        registered = self._resource_classes.get(_GPIB_VXI_INSTR)
        return registered if gaps.has_register_and_message_methods(registered) else GPIBVXIMessageInstrument

    def _class_for(self, resource_name, access_mode, open_timeout):
        """The class for a name and, for a GPIB-VXI INSTR whose class must follow the
        device's, the session already opened to ask the device."""
        info = self.resource_info(resource_name, extended=True)
        key = (info.interface_type, info.resource_class)
        python_class = self._resource_classes.get(key)
        if python_class is None:
            logger.warning("There is no class defined for %r. Using Resource", key)
            return Resource, None
        if key != _GPIB_VXI_INSTR or gaps.has_register_and_message_methods(python_class):
            return python_class, None
        session, _ = self.open_bare_resource(resource_name, access_mode, open_timeout)
        try:
            device_class, _ = self.visalib.get_attribute(session, constants.VI_ATTR_VXI_DEV_CLASS)
        except Exception:
            self.visalib.close(session)
            raise
        if device_class == constants.VXIClass.message:
            python_class = self._message_class()
        return python_class, session

    def open_resource(self, resource_name, access_mode=constants.AccessModes.no_lock,
                      open_timeout=constants.VI_TMO_IMMEDIATE, resource_pyclass=None, **kwargs):
        """As pyvisa's, but the name reaches viOpen as written, and a GPIB-VXI INSTR gets the
        class of its device (message-based or register-based)."""
        session = None
        if resource_pyclass is None:
            resource_pyclass, session = self._class_for(resource_name, access_mode, open_timeout)
        try:
            resource = resource_pyclass(self, resource_name)
            if self.mends["names"]:
                resource._resource_name = resource_name
                resource._logging_extra["resource_name"] = resource_name
            for key in kwargs:
                try:
                    getattr(resource, key)
                except errors.InvalidSession:
                    pass
                except AttributeError:
                    raise ValueError(f"{key!r} is not a valid attribute for type {type(resource).__name__}")
        except Exception:
            if session is not None:
                self.visalib.close(session)
            raise
        if session is None:
            resource.open(access_mode, open_timeout)
        else:
            resource.session = session
            resource._logging_extra["session"] = session
        for key, value in kwargs.items():
            setattr(resource, key, value)
        self._created_resources.add(resource)
        return resource
