// make_private_folder on Windows, read back through the host's own security
// calls: a folder that it takes is the user's, and no one else may enter it.
//
// The refusal of a folder of another owner is tested end to end
// (tests/windows), where the test can give the folder to another Unix user:
// wine takes a file's owner from its Unix owner, and a new owner set with
// SetSecurityInfo or SetFileSecurityW is reported as set but not kept.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/files.h"
#include "host/platform.h"

namespace {

namespace fs = std::filesystem;

// wine keeps no access list of a file's own: it makes one up from the Unix
// mode, with full access for SYSTEM and the owner, an entry for Everyone
// when others may enter, never protected from the folder above.
bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::string sid_text(PSID sid) {
    LPWSTR text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text)) return "(none)";
    std::string out = host::path_to_utf8(fs::path(text));
    LocalFree(text);
    return out;
}

std::string process_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    std::vector<DWORD> buffer(256);
    DWORD size = 0;
    const bool ok = GetTokenInformation(token, TokenUser, buffer.data(), buffer.size() * sizeof(DWORD), &size);
    CloseHandle(token);
    return ok ? sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid) : std::string();
}

struct Allowed {
    std::string sid;
    DWORD mask;
    BYTE flags;
};

// A folder's owner and access list as GetSecurityInfo reads them.
struct Security {
    bool read = false;  // false too for a null list, which lets everyone in
    std::string owner;
    bool is_protected = false;
    std::vector<Allowed> allowed;
    int other_entries = 0;  // denials and entries of other kinds
};

Security security_of(const fs::path& path) {
    Security s;
    HANDLE h = CreateFileW(path.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return s;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor) == ERROR_SUCCESS) {
        s.read = dacl != nullptr;
        s.owner = sid_text(owner);
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        if (GetSecurityDescriptorControl(descriptor, &control, &revision))
            s.is_protected = (control & SE_DACL_PROTECTED) != 0;
        for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
            void* ace = nullptr;
            if (!GetAce(dacl, i, &ace)) continue;
            const auto* header = static_cast<const ACE_HEADER*>(ace);
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
                ++s.other_entries;
                continue;
            }
            auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            s.allowed.push_back({sid_text(&entry->SidStart), entry->Mask, header->AceFlags});
        }
        LocalFree(descriptor);
    }
    CloseHandle(h);
    return s;
}

// The user owns the folder and has full control of it and, by inheritance,
// of what is made inside; no one else is granted anything.
void expect_the_users_alone(const fs::path& path, const std::string& name) {
    const std::string user = process_user_sid();
    ASSERT_FALSE(user.empty());
    const Security s = security_of(path);
    ASSERT_TRUE(s.read) << name;
    EXPECT_EQ(s.owner, user) << name;
    EXPECT_EQ(s.other_entries, 0) << name;
    bool user_has_all = false;
    for (const Allowed& a : s.allowed) {
        constexpr BYTE inherited_by_all = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
        if (a.sid == user) {
            user_has_all =
                (a.mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS && (a.flags & inherited_by_all) == inherited_by_all;
            continue;
        }
        if (under_wine() && a.sid == "S-1-5-18") continue;  // SYSTEM, in every list that wine makes up
        std::ostringstream mask;
        mask << std::hex << a.mask;
        ADD_FAILURE() << name << ": " << a.sid << " is granted 0x" << mask.str();
    }
    EXPECT_TRUE(user_has_all) << name;
    if (!under_wine()) {
        EXPECT_TRUE(s.is_protected) << name;
        EXPECT_EQ(s.allowed.size(), 1u) << name;
    }
}

// A folder that grants everyone full access, as one in a shared temporary
// folder may.
bool make_open_folder(const fs::path& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return false;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const bool made = CreateDirectoryW(path.c_str(), &attributes);
    LocalFree(descriptor);
    return made;
}

// Only a folder itself is taken, and it is then the user's alone: a new one,
// one with missing folders above it, and one that was open to everyone. A
// file of that name is refused and left.
TEST(Folders, PrivateFolderIsTheUsersAlone) {
    const fs::path base = fs::path(::testing::TempDir()) / ("vorn12-private-" + std::to_string(host::random_u32()));
    fs::create_directories(base);
    std::ofstream(base / "file") << "f";
    ASSERT_TRUE(make_open_folder(base / "open"));
    std::ofstream(base / "open" / "kept") << "k";
    using R = host::PrivateFolder;
    struct Case {
        const char* name;
        R result;
    } cases[] = {{"new", R::ready}, {"missing/parents/new", R::ready}, {"open", R::ready}, {"file", R::not_folder}};
    for (const auto& c : cases) {
        const fs::path p = base / c.name;
        EXPECT_EQ(host::make_private_folder(p), c.result) << c.name;
        if (c.result == R::ready) {
            EXPECT_TRUE(fs::is_directory(p)) << c.name;
            expect_the_users_alone(p, c.name);
        }
    }
    EXPECT_TRUE(fs::exists(base / "open" / "kept"));
    std::ifstream file(base / "file");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "f");
    file.close();
    fs::remove_all(base);
}

}  // namespace
