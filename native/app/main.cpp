#include "src/runtime.hpp"

int main(int argc, char** argv) { return snipdock::runtime::run(argc, argv); }
