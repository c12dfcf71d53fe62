#pragma once
// Windows only: lets everyone change a file or folder itself (not what is in it). Under Wine this
// is what a mode writable by others looks like to the checks of provisioned files.
#include <windows.h>
// (after windows.h)
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <filesystem>

namespace tqtest {

inline void GrantEveryone(const std::filesystem::path& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;FA;;;WD)(A;;FA;;;SY)(A;;FA;;;BA)",
                                                                     SDDL_REVISION_1, &sd, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  EXPECT_EQ(::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  ::LocalFree(sd);
}

}  // namespace tqtest
