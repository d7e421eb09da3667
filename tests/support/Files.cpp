#include <Files.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <stdlib.h>
#include <unistd.h>

ScratchDir::ScratchDir()
{
    char tmpl[] = "/tmp/hello-test-XXXXXX";
    if(!mkdtemp(tmpl))
    {
        throw std::runtime_error("mkdtemp failed");
    }
    _path = tmpl;
}

ScratchDir::~ScratchDir()
{
    if(!_previous.empty() && chdir(_previous.c_str()) != 0)
    {
        // Nothing to do about it in a destructor.
    }
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
}

std::string
readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string>
lines(const std::string& text)
{
    std::vector<std::string> all;
    std::istringstream in(text);
    for(std::string line; std::getline(in, line);)
    {
        all.push_back(line);
    }
    return all;
}

void
ScratchDir::write(const std::string& name, const std::string& contents) const
{
    std::ofstream(_path + "/" + name, std::ios::binary) << contents;
}

void
ScratchDir::enter()
{
    char buf[4096];
    if(getcwd(buf, sizeof(buf)))
    {
        _previous = buf;
    }
    if(chdir(_path.c_str()) != 0)
    {
        throw std::runtime_error("cannot enter " + _path);
    }
}
