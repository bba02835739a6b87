// The version report through a host that loads the component by name, as a VISA host does.
#include <gtest/gtest.h>

#include "host/module.h"

namespace {

#if defined(_WIN32)
constexpr const char* kVisaName = "visa32";
#else
constexpr const char* kVisaName = "telmorvisa";
#endif

// A host loads its VISA library first; the component's vi* symbols bind to it.
void loadModule(telmor::host::Module& module) {
  ASSERT_EQ(telmor::host::loadVisaLibrary(telmor::host::moduleFileName(kVisaName)), "");
  ASSERT_TRUE(module.load("TELMOR32")) << module.error();
  EXPECT_TRUE(module.missing().empty());
}

std::string layout(ViUInt32 v) {
  return std::to_string((v >> 20) & 0xFFF) + "." + std::to_string((v >> 8) & 0xFFF) + "." + std::to_string(v & 0xFF);
}

TEST(Revision, ReportsBothVersionsEveryTime) {
  telmor::host::Module module;
  ASSERT_NO_FATAL_FAILURE(loadModule(module));
  ASSERT_NE(module.exports().revision, nullptr);
  for (int call = 0; call < 2; ++call) {
    ViUInt32 spec = 0, impl = 0;
    EXPECT_EQ(module.exports().revision(&spec, &impl), VI_SUCCESS);
    EXPECT_EQ(spec, 0x00200200u);
    EXPECT_EQ(impl, 0x00200502u);
    EXPECT_EQ(layout(spec), "2.2.0");
    EXPECT_EQ(layout(impl), "2.5.2");
  }
}

TEST(Revision, RefusesNullPointers) {
  telmor::host::Module module;
  ASSERT_NO_FATAL_FAILURE(loadModule(module));
  ViUInt32 v = 7;
  EXPECT_EQ(module.exports().revision(nullptr, &v), VI_ERROR_USER_BUF);
  EXPECT_EQ(module.exports().revision(&v, nullptr), VI_ERROR_USER_BUF);
  EXPECT_EQ(v, 7u);
}

}  // namespace
