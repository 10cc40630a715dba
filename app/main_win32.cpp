// Dorivo's Windows entry point: everything from the command line to shutdown lives in runDorivo.
#include <windows.h>

#include "app/startup.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) { return dorivo::runDorivo(instance); }
