#include "FFT.h"
#include "platform/console.h"
#include "platform/graphics.h"
#include "spectrel.h"

#include <cstdlib>

int main(int argc, char* argv[]) {
    (void)argc;
    (void)argv;
    ExitWithMessage(4);
}
