// The client's setup program on the development platform (and in the update tests): it records the arguments it
// was started with, one per line, in "<its own path>.arguments", and ends. The publisher's real setup program
// installs the client; this one shows what the client hands over.
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    std::ofstream record(std::string(argv[0]) + ".arguments");
    for (int i = 1; i < argc; ++i)
        record << argv[i] << '\n';
    return record ? 0 : 1;
}
