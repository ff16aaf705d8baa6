// kzsetup: the setup program on a host terminal.
#include <cstdio>

#include "driver/setup_context.h"
#include "platform/launch_options.h"

int main(int argc, char** argv) {
    kz::LaunchOptions options;
    std::string error;
    if (!kz::parseLaunchOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "kzsetup: %s\n%s", error.c_str(), kz::launchUsage());
        return 2;
    }
    if (options.help) {
        std::fputs(kz::launchUsage(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("kzsetup %s\n", KZ_VERSION);
        return 0;
    }
    auto platform = kz::buildPlatform(options, error);
    if (!platform) {
        std::fprintf(stderr, "kzsetup: %s\n", error.c_str());
        return 1;
    }
    kz::SetupContext ctx(*platform);
    kz::runSetup(ctx);
}
