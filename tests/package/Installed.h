#ifndef INSTALLED_H
#define INSTALLED_H

// The program as installed. With HELLO_PREFIX set (scripts/test-package sets
// /usr) the tests check that installation; otherwise each test installs this
// build tree into a fresh prefix with cmake --install.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ScratchDir;

struct Finished
{
    int status;
    std::string output;
};

// Runs a program to its end: its status and stdout, or none if it hung.
std::optional<Finished> run(const std::vector<std::string>& argv,
                            std::chrono::milliseconds timeout = std::chrono::seconds(120));

// The value of an environment variable, or fallback when unset or empty.
std::string envOr(const char* name, const std::string& fallback);

class Installed : public ::testing::Test
{
public:
    // Where the desktop entry goes, relative to the prefix.
    static std::string entryPath();

protected:
    void SetUp() override;
    void TearDown() override;

    // A path under the prefix, e.g. "bin/hello_client".
    std::string path(const std::string& relative) const { return _prefix + "/" + relative; }
    // The value of a key in the installed desktop entry, without the quotes
    // Exec= may have; empty when the key is missing.
    std::string entryValue(const std::string& key) const;

    std::string _prefix;

private:
    std::unique_ptr<ScratchDir> _scratch;
};

#endif
