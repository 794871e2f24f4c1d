// vantrel: sends one OSC message to a receiver over UDP or TCP and exits.
#include <exception>
#include <new>

#include "cmd/vantrel/commandline.h"
#include "cmd/vantrel/failure.h"
#include "cmd/vantrel/platform.h"
#include "cmd/vantrel/sending.h"

namespace {

// Given to runCommand as the action; it only spreads the option fields into the parameter order
// that send expects.
void sendAction(const vantrel::Destinations& options) {
    vantrel::send(options.Host, options.Port, options.Address, options.Args, options.Types, options.Protocol,
                  options.Slip);
}

int run(int argc, char** argv) {
    try {
        // Has to outlive runCommand, because the words it hands over are views, and so are the
        // texts in the options scanned from them.
        const vantrel::CommandLine commandLine(argc, argv);
        vantrel::runCommand(commandLine.words(), sendAction);
        return 0;
    } catch (const vantrel::Failure& failure) {
        vantrel::reportFatal(failure);
    } catch (const std::bad_alloc&) {
        vantrel::reportFatal(vantrel::Failure("out of memory"));
    } catch (const std::exception& error) {
        vantrel::reportFatal(vantrel::Failure(error.what()));
    }
    return vantrel::exitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before run, which may open a socket and write to these streams.
    vantrel::prepareStandardStreams();
    return run(argc, argv);
}
