// The install options; nothing here depends on the service manager.
#include "ServiceInstall.h"

#include "ServiceText.h"

#include <stdexcept>

namespace svc {

InstallSettings parseInstallOptions(int argc, char **argv) {
    InstallSettings settings;
    int i = 2;
    while (i < argc) {
        const std::string option = argv[i];
        if (option.empty() || option[0] != '-') {
            ++i;
            continue;
        }
        const bool known = equalsNoCase(option, "-start-type") || equalsNoCase(option, "-account") ||
                           equalsNoCase(option, "-password") || equalsNoCase(option, "-config");
        if (!known) throw std::invalid_argument("unknown parameter: " + option);
        // An option without a value is ignored; nothing past the last argument is read.
        if (i + 1 >= argc) break;
        const std::string value = argv[i + 1];
        if (equalsNoCase(option, "-start-type")) {
            if (value.size() != 1 || value[0] < '2' || value[0] > '4')
                throw std::invalid_argument("service start type must be a number between 2 and 4");
            settings.startType = value[0] - '0';
        } else if (equalsNoCase(option, "-account")) {
            settings.account = value;
        } else if (equalsNoCase(option, "-password")) {
            settings.password = value;
        } else {
            settings.configPath = value;
        }
        i += 2;
    }
    return settings;
}

} // namespace svc
