#include "framework/engine_settings.hpp"
#include "src/runtime.hpp"

int main(int argc, char** argv) {
    // Before any thread exists: the environment is not to change once one does.
    snipdock::framework::set_engine_switches();
    return snipdock::runtime::run(argc, argv);
}
