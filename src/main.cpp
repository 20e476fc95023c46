// The program: its start is Demarrer's.
#include "demarrage.h"

int main(int argc, char* argv[]) {
    return Demarrer(argc, argv);
}
