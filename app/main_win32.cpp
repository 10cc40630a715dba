// Dorivo's Windows entry point. For now the program only starts and ends cleanly (exit code 0),
// whatever its arguments; start-up, the single instance and the tray arrive here later.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return 0;
}
