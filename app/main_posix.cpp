// The headless Linux build's entry point; it grows into the loopback server with Dorivo's command
// line. For now it only starts and ends cleanly.
int main() { return 0; }
