/*
 * Drives Autostart against the current user's real registry and reads the outcome back with plain
 * Win32 calls, so the values are checked as Windows stores them. Both tests work on the same two
 * values, named after config::kProductName, and the test environment's private folders do not
 * cover the registry. Each test therefore begins with remove_values, and the two must not run at
 * the same time for one user.
 */
#include "core/BuildConfig.h"
#include "core/WindowsError.h"
#include "platform/Autostart.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

using namespace mirel;

namespace {

constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kApprovedKey[]
    = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

struct Value {
    DWORD type = 0;
    std::vector<BYTE> data;
};

std::optional<Value> read_value(const wchar_t* key)
{
    Value value;
    DWORD size = 0;
    const std::wstring name = to_wide(config::kProductName);
    // Without a buffer this call only asks for the size. RRF_NOEXPAND leaves a REG_EXPAND_SZ value
    // raw, so the type reported is the stored one.
    if (RegGetValueW(
            HKEY_CURRENT_USER, key, name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &value.type, nullptr, &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    value.data.resize(size);
    if (RegGetValueW(HKEY_CURRENT_USER, key, name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &value.type,
            value.data.data(), &size)
        != ERROR_SUCCESS)
        return std::nullopt;
    // The second call sets size to the bytes really copied, which can be fewer than the first one
    // announced.
    value.data.resize(size);
    return value;
}

std::wstring as_text(const Value& value)
{
    std::wstring text(
        reinterpret_cast<const wchar_t*>(value.data.data()), value.data.size() / sizeof(wchar_t));
    // Registry strings normally carry their terminator: "ab" is 6 bytes, so 3 characters, and 2
    // after this loop.
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return text;
}

// The statuses are ignored because deleting a value that is not there fails, which is fine here.
void remove_values()
{
    const std::wstring name = to_wide(config::kProductName);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, name.c_str());
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kApprovedKey, name.c_str());
}

} // namespace

TEST(RegistryAutostart, enable_writes_the_quoted_path_and_the_approval_disable_removes_only_the_run_value)
{
    remove_values();
    const std::string program = "C:\\Program Files\\Mirel Mail\\mirel.exe";
    auto autostart = Autostart::create(program);

    // The second round enables over values that already exist and must give the same result.
    for (int round = 0; round < 2; ++round) {
        ASSERT_FALSE(autostart->enable().is_error()) << "round " << round;
        auto run = read_value(kRunKey);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(as_text(*run), L"\"C:\\Program Files\\Mirel Mail\\mirel.exe\" --autostart");
        auto approved = read_value(kApprovedKey);
        ASSERT_TRUE(approved);
        EXPECT_EQ(approved->type, static_cast<DWORD>(REG_BINARY));
        EXPECT_EQ(approved->data, (std::vector<BYTE> { 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }));
    }

    ASSERT_FALSE(autostart->disable().is_error());
    EXPECT_FALSE(read_value(kRunKey));
    EXPECT_TRUE(read_value(kApprovedKey));

    // With the Run value gone, disabling again is an error even though the approval value is still
    // there.
    auto again = autostart->disable();
    ASSERT_TRUE(again.is_error());
    EXPECT_EQ(again.error().message, "launch at login is not enabled");
    remove_values();
}

TEST(RegistryAutostart, refuses_an_unknown_program_path)
{
    remove_values();
    // The refusal is expected from enable, not from create, and must leave no Run value behind.
    for (const char* program : { "", "mirel.exe" }) {
        auto result = Autostart::create(program)->enable();
        ASSERT_TRUE(result.is_error()) << program;
        EXPECT_EQ(result.error().message, "the program's own path is unknown");
    }
    EXPECT_FALSE(read_value(kRunKey));
}
