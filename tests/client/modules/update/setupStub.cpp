// The client's setup program as the update tests need it: it records the arguments it was started with, one per
// line, in "<its own path>.arguments", and ends.
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    std::ofstream record(std::string(argv[0]) + ".arguments");
    for (int i = 1; i < argc; ++i)
        record << argv[i] << '\n';
    return record ? 0 : 1;
}
