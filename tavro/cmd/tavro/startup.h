// The program tavro: its start-up steps and clean-ups.
//
//   int main(int argc, char** argv) { return tavro::cmd::tavro::Run(argc, argv); }
#pragma once

namespace tavro::cmd::tavro {

// Runs the web server from its command line until a quit signal; returns the exit code
// (0 done, 1 start-up failed, 2 bad options).
int Run(int argc, char** argv);

}  // namespace tavro::cmd::tavro
