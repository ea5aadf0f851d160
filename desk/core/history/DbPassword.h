// The history database's password: a setting of the desk program, kept in
// "idcardinfocard.pwd" in the program folder (its first line). A missing
// file means the default "482957", with which databases made by earlier
// versions keep opening. The file must be readable by its owner only; it is
// refused otherwise. The password is never logged or shown.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace porvan {

inline constexpr const char *kDatabasePasswordFileName = "idcardinfocard.pwd";
inline constexpr const char *kDefaultDatabasePassword = "482957";

// A secret text that is overwritten when it goes away.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text) : text_(text) {}
    SecretText(const SecretText &other) : text_(other.text_) {}
    SecretText &operator=(const SecretText &other);
    ~SecretText();

    std::string_view view() const { return text_; }
    bool empty() const { return text_.empty(); }

private:
    std::string text_;
};

struct PasswordSetting {
    bool ok = false;
    bool isDefault = false; // no password file: the default is in force
    SecretText password;
    std::string reason;     // why the file was refused, for the log (never its contents)
};

// Reads the password file. Refused (ok false): a file that is not a regular
// file, that group or others may access, that another user owns, that is
// empty, or that cannot be read.
PasswordSetting loadDatabasePassword(const std::filesystem::path &file);

// The password setting of the program folder.
PasswordSetting loadDatabasePassword();

} // namespace porvan
