// The handler std::terminate calls, for the program built with the C++ run
// time linked in. The run time's own default prints the type of an uncaught
// exception to standard error, which takes its name demangler (about 37 KB
// of code, a tenth of the program, mapped into every run) into the link.
// This program writes only its one log line to standard error. A request
// runs inside one boundary that catches every exception and answers with
// the action's failure page and its log line, so this handler is only the
// last resort (an exception thrown before or after that boundary, or while
// a destructor unwinds one): ending at once is all that is wanted then.
// Defining the handler's variable here keeps the run time's definition, and
// with it the demangler, out of the link (bench/cost/run measures the
// difference).
#include <cstdlib>
#include <exception>

namespace __cxxabiv1 {
std::terminate_handler __terminate_handler = std::abort;
}  // namespace __cxxabiv1
