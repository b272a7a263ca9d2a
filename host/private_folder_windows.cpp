// A folder that only this user may enter, on Windows.
//
// The temporary folder that TMP names may be shared (a TMP on another drive,
// a folder set up for several users), so the fixed name in it may hold what
// someone else put there. A new folder is made with a security descriptor of
// its own: this user is its owner and the only one granted access, to the
// folder and by inheritance to everything made in it, and the folder takes
// no entries from the folder above. An existing one is taken only when it is
// a folder itself and this user owns it; its access is then set the same way.
#include "host/files.h"
#include "host/handle_windows.h"

#include <windows.h>
#include <aclapi.h>

#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace host {

namespace {

// The user the process runs as, from its token, and whether it runs
// elevated.
struct ProcessUser {
    std::vector<BYTE> token_user;  // a TOKEN_USER record
    bool elevated = false;
    PSID sid() const { return reinterpret_cast<const TOKEN_USER*>(token_user.data())->User.Sid; }
};

std::optional<ProcessUser> process_user() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::nullopt;
    Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    ProcessUser user;
    user.token_user.resize(size);
    if (!GetTokenInformation(token.get(), TokenUser, user.token_user.data(), size, &size)) return std::nullopt;
    TOKEN_ELEVATION elevation{};
    user.elevated = GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
                    elevation.TokenIsElevated != 0;
    return user;
}

// An elevated process gives what it makes to the Administrators group
// rather than to its user, so for it that owner is the user's own too.
bool owned_by(PSID owner, const ProcessUser& user) {
    if (!owner || !IsValidSid(owner)) return false;
    if (EqualSid(owner, user.sid())) return true;
    if (!user.elevated) return false;
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof admins;
    return CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size) && EqualSid(owner, admins);
}

// The descriptor of a new private folder, and the access list that it and
// an existing folder get: one entry, full access for the user, inherited by
// files and folders made inside.
struct OwnerOnly {
    std::vector<DWORD> acl_storage;  // DWORD-aligned, as an access list must be
    SECURITY_DESCRIPTOR descriptor{};
    PACL acl() { return reinterpret_cast<PACL>(acl_storage.data()); }
};

bool make_owner_only(PSID user, OwnerOnly& out) {
    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(user);
    out.acl_storage.assign((acl_size + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
    return InitializeAcl(out.acl(), acl_size, ACL_REVISION) &&
           AddAccessAllowedAceEx(out.acl(), ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                                 user) &&
           InitializeSecurityDescriptor(&out.descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorOwner(&out.descriptor, user, FALSE) &&
           SetSecurityDescriptorDacl(&out.descriptor, TRUE, out.acl(), FALSE) &&
           SetSecurityDescriptorControl(&out.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

// Opens what is at `path` itself, a link or junction not followed.
Handle open_itself(const Path& path, DWORD access) {
    return Handle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                   nullptr));
}

// What the attributes tell of a path: nullopt for a folder itself.
std::optional<PrivateFolder> refusal_of(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PrivateFolder::link;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return PrivateFolder::not_folder;
    return std::nullopt;
}

}  // namespace

PrivateFolder make_private_folder(const Path& path) {
    std::optional<ProcessUser> user = process_user();
    OwnerOnly owner_only;
    if (!user || !make_owner_only(user->sid(), owner_only)) return PrivateFolder::failed;

    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &owner_only.descriptor, FALSE};
    if (!CreateDirectoryW(path.c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS)
        return PrivateFolder::failed;

    // What is there is looked at by its path first: wine follows a Unix
    // link even when asked to open the link itself, and reports one whose
    // target is missing as already there to a create, and as missing to
    // everything else.
    const DWORD by_path = GetFileAttributesW(path.c_str());
    if (by_path == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? PrivateFolder::link : PrivateFolder::failed;
    }
    if (auto refusal = refusal_of(by_path)) return *refusal;

    // Then through one handle that did not follow a link, through which its
    // access is set too. An owner may always read and change its folder's
    // access, so a folder that refuses either to this user is not the user's.
    constexpr DWORD examine = FILE_READ_ATTRIBUTES | READ_CONTROL;
    Handle folder = open_itself(path, examine | WRITE_DAC);
    const bool may_set = folder.valid();
    bool may_read_owner = true;
    if (!folder.valid()) folder = open_itself(path, examine);
    if (!folder.valid()) {
        folder = open_itself(path, FILE_READ_ATTRIBUTES);
        may_read_owner = false;
    }
    if (!folder.valid()) return PrivateFolder::failed;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(folder.get(), &info)) return PrivateFolder::failed;
    if (auto refusal = refusal_of(info.dwFileAttributes)) return *refusal;
    if (!may_read_owner) return PrivateFolder::other_owner;

    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR found = nullptr;
    if (GetSecurityInfo(folder.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &found) != ERROR_SUCCESS)
        return PrivateFolder::failed;
    const bool own = owned_by(owner, *user);
    LocalFree(found);
    if (!own) return PrivateFolder::other_owner;
    if (!may_set) return PrivateFolder::failed;
    // Set on the folder alone, as given: SetSecurityInfo would also rewrite
    // the entries inside, and under wine it adds the entries that the folder
    // above passes on, protected or not.
    return SetKernelObjectSecurity(folder.get(), DACL_SECURITY_INFORMATION, &owner_only.descriptor)
               ? PrivateFolder::ready
               : PrivateFolder::failed;
}

}  // namespace host
