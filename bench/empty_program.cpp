// The floor of every run: a process that starts and ends. Nothing in it calls the C++ library,
// so the linker keeps the C library alone. bench_terminal and bench_window time it beside the
// program.
int main() {
    return 0;
}
