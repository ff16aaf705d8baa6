// kzsetup: the setup program on a host terminal.
#include <cstdio>

#include "driver/setup_context.h"
#include "platform/launch_options.h"
#include "platform/machine.h"
#include "platform/text_escape.h"

int main(int argc, char** argv) {
    kz::LaunchOptions options;
    std::string error;
    if (!kz::parseLaunchOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "kzsetup: %s\nTry 'kzsetup --help' for more information.\n",
                     kz::escapedText(error).c_str());
        return static_cast<int>(kz::ExitCode::badOption);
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
        // The message may name a file, member or label of the medium.
        std::fprintf(stderr, "kzsetup: %s\n", kz::escapedText(error).c_str());
        return static_cast<int>(kz::ExitCode::hostFailure);
    }
    kz::SetupContext ctx(*platform);
    kz::runSetup(ctx);
}
