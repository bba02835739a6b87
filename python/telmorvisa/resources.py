"""Resource classes for the GPIB-VXI interface type: INSTR (register-based and
message-based devices), MEMACC and BACKPLANE.
"""
from time import perf_counter

from pyvisa import attributes, constants
from pyvisa.resources import MessageBasedResource, RegisterBasedResource, Resource

_SRQ = constants.EventType.service_request
_QUEUE = constants.EventMechanism.queue


def _width(width):
    return width * 8 if isinstance(width, constants.DataWidth) else width


class GPIBVXIMemoryAccess(RegisterBasedResource):
    """Register and memory access with windows: what INSTR and MEMACC sessions share.

    read_memory, write_memory, move_in and move_out come from PyVISA's register-based
    resource; offsets of an INSTR session are relative to the device, of MEMACC absolute.
    """

    source_increment = attributes.AttrVI_ATTR_SRC_INCREMENT()
    destination_increment = attributes.AttrVI_ATTR_DEST_INCREMENT()
    window_base = attributes.AttrVI_ATTR_WIN_BASE_ADDR()
    window_size = attributes.AttrVI_ATTR_WIN_SIZE()
    window_access = attributes.AttrVI_ATTR_WIN_ACCESS()

    def map_address(self, space, offset, size):
        """Maps a window onto `size` bytes at `offset`; returns its address for peek/poke."""
        address, _ = self.visalib.map_address(self.session, space, offset, size)
        return address.value

    def unmap_address(self):
        self.visalib.unmap_address(self.session)

    def peek(self, width, address):
        """One 8- or 16-bit location through the window."""
        return self.visalib.peek(self.session, address, _width(width))[0]

    def poke(self, width, address, value):
        self.visalib.poke(self.session, address, _width(width), value)

    def move(self, source_space, source_offset, source_width, destination_space, destination_offset,
             destination_width, length):
        """Moves `length` elements from one place on the bus to another (viMove); widths in
        bits (8, 16) as for read_memory."""
        self.visalib.move(self.session, source_space, source_offset, _width(source_width) // 8, destination_space,
                          destination_offset, _width(destination_width) // 8, length)


class GPIBVXIInstrument(GPIBVXIMemoryAccess):
    """GPIB-VXI<board>::<logical address>::INSTR of a register-based device: its
    configuration registers (A16, relative to the device), its memory (A24/A32, relative
    to its base), shared memory, triggers and word-serial queries.
    """

    manufacturer_id = attributes.AttrVI_ATTR_MANF_ID()
    model_code = attributes.AttrVI_ATTR_MODEL_CODE()
    logical_address = attributes.AttrVI_ATTR_VXI_LA()
    slot = attributes.AttrVI_ATTR_SLOT()
    mainframe_logical_address = attributes.AttrVI_ATTR_MAINFRAME_LA()
    commander_logical_address = attributes.AttrVI_ATTR_CMDR_LA()
    memory_space = attributes.AttrVI_ATTR_MEM_SPACE()
    memory_base = attributes.AttrVI_ATTR_MEM_BASE()
    memory_size = attributes.AttrVI_ATTR_MEM_SIZE()
    immediate_servant = attributes.AttrVI_ATTR_IMMEDIATE_SERV()
    device_class = attributes.AttrVI_ATTR_VXI_DEV_CLASS()
    primary_address = attributes.AttrVI_ATTR_GPIB_PRIMARY_ADDR()
    secondary_address = attributes.AttrVI_ATTR_GPIB_SECONDARY_ADDR()
    trigger_id = attributes.AttrVI_ATTR_TRIG_ID()

    def memory_allocation(self, size):
        """Allocates `size` bytes of the controller's shared memory; returns the offset."""
        return self.visalib.memory_allocation(self.session, size)[0]

    def memory_free(self, offset):
        self.visalib.memory_free(self.session, offset)

    def vxi_command_query(self, mode, command):
        """Sends a word-serial command; returns the response (0 when the mode has none)."""
        return self.visalib.vxi_command_query(self.session, mode, command)[0]

    def assert_trigger(self, protocol=constants.TriggerProtocol.default):
        """Fires the trigger that VI_ATTR_TRIG_ID names (software, TTL or ECL line)."""
        self.visalib.assert_trigger(self.session, protocol)


class GPIBVXIMessageInstrument(MessageBasedResource, GPIBVXIInstrument):
    """GPIB-VXI<board>::<logical address>::INSTR of a message-based device: text
    messages, status byte and service requests besides everything a register-based
    device has.
    """

    def wait_for_srq(self, timeout=25000):
        """Waits until this device requests service (status byte bit 6), at most
        `timeout` milliseconds (None: for ever)."""
        self.enable_event(_SRQ, _QUEUE)
        try:
            deadline = None if timeout is None else perf_counter() + timeout / 1e3
            while True:
                left = (constants.VI_TMO_INFINITE if deadline is None
                        else max(0, int((deadline - perf_counter()) * 1e3)))
                self.wait_on_event(_SRQ, left)
                if self.read_stb() & 0x40:
                    return
        finally:
            self.discard_events(_SRQ, _QUEUE)
            self.disable_event(_SRQ, _QUEUE)


class GPIBVXIMemory(GPIBVXIMemoryAccess):
    """GPIB-VXI<board>::MEMACC: the A16, A24 and A32 spaces at absolute offsets."""


class GPIBVXIBackplane(Resource):
    """GPIB-VXI<board>[::<mainframe logical address>]::BACKPLANE: trigger lines and
    their routes, utility and interrupt signals."""

    mainframe_logical_address = attributes.AttrVI_ATTR_MAINFRAME_LA()
    trigger_id = attributes.AttrVI_ATTR_TRIG_ID()

    def assert_trigger(self, protocol=constants.TriggerProtocol.default):
        self.visalib.assert_trigger(self.session, protocol)

    def map_trigger(self, source, destination, mode=constants.VI_NULL):
        self.visalib.map_trigger(self.session, source, destination, mode)

    def unmap_trigger(self, source, destination=constants.VI_TRIG_ALL):
        self.visalib.unmap_trigger(self.session, source, destination)

    def assert_utility_signal(self, line):
        self.visalib.assert_utility_signal(self.session, line)

    def assert_interrupt_signal(self, mode, status_id):
        self.visalib.assert_interrupt_signal(self.session, mode, status_id)


# (interface type, resource class) -> class, for the pairs PyVISA may lack.
CLASSES = {
    (constants.InterfaceType.gpib_vxi, "INSTR"): GPIBVXIInstrument,
    (constants.InterfaceType.gpib_vxi, "MEMACC"): GPIBVXIMemory,
    (constants.InterfaceType.gpib_vxi, "BACKPLANE"): GPIBVXIBackplane,
}
