// The running program: builds the state, the windows and the platform pieces, wires the commands
// to the logic, runs start-up and then the main wait loop.
#pragma once

#include <QStringList>

namespace qf {

// Runs the program with its arguments (those after the program's name, Qt's own taken out);
// returns the process's exit code when start-up ends it (a short-lived process, a second start, a
// refused command line). An orderly exit of the filter ends the process itself.
int run_program(const QStringList& arguments);

}  // namespace qf
