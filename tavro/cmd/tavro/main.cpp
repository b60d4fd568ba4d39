// tavro: the web server of the event-timing system.
#include "tavro/cmd/tavro/startup.h"

int main(int argc, char** argv) { return tavro::cmd::tavro::Run(argc, argv); }
