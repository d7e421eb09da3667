#ifndef FILES_H
#define FILES_H

// Files for a test: a scratch directory, a file's text and its lines.

#include <string>
#include <vector>

// A fresh working directory for the client, removed afterwards.
class ScratchDir
{
public:
    ScratchDir();
    ~ScratchDir();

    std::string path() const { return _path; }
    void write(const std::string& name, const std::string& contents) const;
    // Makes it the working directory until destruction.
    void enter();

private:
    std::string _path;
    std::string _previous;
};

// The whole of a file; empty if it cannot be read.
std::string readFile(const std::string& path);

// The lines of a text, without their newlines.
std::vector<std::string> lines(const std::string& text);

#endif
