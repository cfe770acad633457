// The floor of every run: a process that starts and ends, linked with the C++ library alone.
// bench_terminal and bench_window time it beside the program.
int main() {
    return 0;
}
