// The floor of a program in C++: it starts, loads the C++ and maths libraries as spectrel
// does, and ends. bench_terminal times it beside the empty program.
#include <cmath>
#include <string>

int main(int argc, char*[]) {
    std::string text(static_cast<size_t>(argc), 'x');
    return std::log(static_cast<double>(text.size())) > 10.0;
}
