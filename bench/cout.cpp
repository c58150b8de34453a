// The same line written the customary way, through iostreams.
#include <iostream>

int main() {
    std::cout << "Hello world 123\n";
}
