// TELMOR32.dll as a Windows host sees it: loaded by name, every export found by name and by
// ordinal, the calls reaching visa32.dll, and the module entry point.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "host/module.h"
#include "session_fixture.h"
#include "visasim/control.h"

// Declared here so that a test can call the entry point directly, as an ordinary function.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

using namespace telmor::test;

namespace {

struct Export {
  const char* name;
  WORD ordinal;
};

// The ordinals run from 2 to 25 without a gap, and the checks that 1 and 26 find nothing rest on
// that. An export added at the end needs a row here and a higher upper bound there.
constexpr Export kExports[] = {
    {"TELMOR_revision", 2},         {"TELMOR_open", 3},           {"TELMOR_close", 4},
    {"TELMOR_numDevs", 5},          {"TELMOR_getDevs", 6},        {"TELMOR_getDevInfo", 7},
    {"TELMOR_assertTrigger", 8},    {"TELMOR_out", 9},            {"TELMOR_in", 10},
    {"TELMOR_moveOut", 11},         {"TELMOR_moveIn", 12},        {"TELMOR_mapAddress", 13},
    {"TELMOR_unmapAddress", 14},    {"TELMOR_poke", 15},          {"TELMOR_peek", 16},
    {"TELMOR_memFree", 17},         {"TELMOR_memAlloc", 18},      {"TELMOR_moveVXI", 19},
    {"TELMOR_VxiCommandQuery", 20}, {"TELMOR_mapTrigger", 21},    {"TELMOR_unmapTrigger", 22},
    {"TELMOR_assertUtilSignal", 23}, {"TELMOR_assertIntrSignal", 24}, {"TELMOR_getBackplaneInfo", 25},
};

// MAKEINTRESOURCEA puts the ordinal in the low word of a pointer whose other bits are zero, which
// GetProcAddress takes as an ordinal and not as a name.
void* byOrdinal(HMODULE module, WORD ordinal) {
  return reinterpret_cast<void*>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
}

void* byName(HMODULE module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}

TEST(HostLoader, FindsEveryExportByNameAndByOrdinal) {
  telmor::host::Module module;
  ASSERT_TRUE(module.load("TELMOR32")) << module.error();
  EXPECT_EQ(module.file(), "TELMOR32.dll");
  EXPECT_TRUE(module.missing().empty()) << "missing: " << ::testing::PrintToString(module.missing());

  // GetModuleHandleA adds no reference, so the handle is good only while `module` keeps the
  // library loaded.
  HMODULE handle = GetModuleHandleA("TELMOR32.dll");
  ASSERT_NE(handle, nullptr);
  for (const Export& e : kExports) {
    SCOPED_TRACE(e.name);
    void* named = byName(handle, e.name);
    // Needed besides the comparison below: two failed lookups would both be null and compare
    // equal.
    EXPECT_NE(named, nullptr);
    EXPECT_EQ(byOrdinal(handle, e.ordinal), named);
  }
  EXPECT_EQ(byOrdinal(handle, 1), nullptr);
  EXPECT_EQ(byOrdinal(handle, 26), nullptr);
  // Checks that the loader filled its own table from the right exports, once against a lookup by
  // name and once against the last ordinal.
  EXPECT_EQ(module.exports().revision, byName(handle, "TELMOR_revision"));
  EXPECT_EQ(reinterpret_cast<void*>(module.exports().getBackplaneInfo), byOrdinal(handle, 25));
}

TEST(HostLoader, RevisionThroughItsOrdinal) {
  telmor::host::Module module;
  ASSERT_TRUE(module.load("TELMOR32")) << module.error();
  // The pointer type comes from the declaration, so parameters and calling convention follow the
  // header.
  auto revision = reinterpret_cast<decltype(&TELMOR_revision)>(byOrdinal(GetModuleHandleA("TELMOR32.dll"), 2));
  ASSERT_NE(revision, nullptr);
  ViUInt32 spec = 0, impl = 0;
  EXPECT_EQ(revision(&spec, &impl), VI_SUCCESS);
  EXPECT_EQ(spec, 0x00200200u);
  EXPECT_EQ(impl, 0x00200502u);
}

TEST(HostLoader, LoadingAndUnloadingOpenNothing) {
  visasim::reset();
  // `module` is destroyed at the end of each round, so the second round loads the library afresh
  // and would show anything the first left behind.
  for (int round = 0; round < 2; ++round) {
    telmor::host::Module module;
    ASSERT_TRUE(module.load("TELMOR32")) << module.error();
    std::thread([] {}).join();  // thread attach and detach reach the entry point
    EXPECT_EQ(visasim::openSessionCount(), 0u);
  }
  // A null handle shows that the last reference is gone and the library really left the process.
  EXPECT_EQ(GetModuleHandleA("TELMOR32.dll"), nullptr);
  EXPECT_EQ(visasim::openSessionCount(), 0u);
}

TEST(HostLoader, EntryPointReturnsTrueForEveryReason) {
  // Each call passes a null module handle and a null reserved pointer, so the result must not
  // depend on either. For DLL_PROCESS_ATTACH a FALSE would make Windows refuse the load.
  for (DWORD reason : {DLL_PROCESS_DETACH, DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH}) {
    EXPECT_EQ(DllMain(nullptr, reason, nullptr), TRUE) << "reason " << reason;
  }
}

// The module loaded by name calls the same visa32.dll as this program: its traffic reaches
// the scripted interpreter and its sessions are the ones the program opened.
class HostLoaderSessions : public SessionFixture {};

TEST_F(HostLoaderSessions, ExportsReachTheVisaLibrary) {
  telmor::host::Module module;
  ASSERT_TRUE(module.load("TELMOR32")) << module.error();
  auto in = reinterpret_cast<decltype(&TELMOR_in)>(byOrdinal(GetModuleHandleA("TELMOR32.dll"), 10));
  ASSERT_NE(in, nullptr);
  // The exchange has to be scripted before the call that causes it. Offset 0xC000 appears in the
  // command as C0 00, high byte first, and the closing 12 34 of the reply is read the same way as
  // 0x1234.
  expectData(hex("06 00 00 C0 00 01"), {hex("00 00 00 00 12 34")});
  ViUInt32 value = 0;
  EXPECT_EQ(in(data, 1, 2, 0xC000, &value), VI_SUCCESS);
  EXPECT_EQ(value, 0x1234u);
  expectCleanEnd();

  ASSERT_NE(module.exports().close, nullptr);
  // A handle that was not opened must be refused, and the refusal must leave the fixture's `data`
  // session open.
  EXPECT_EQ(module.exports().close(0x7FFF0001), VI_ERROR_INV_OBJECT);
  EXPECT_TRUE(visasim::isOpen(data));
}

}  // namespace
