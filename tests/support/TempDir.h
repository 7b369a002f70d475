#pragma once
// A fresh directory made the working directory for one test; the old one is restored after.
#include <string>
#include <vector>

namespace dkf::test {

class TempWorkDir {
public:
    TempWorkDir();
    ~TempWorkDir();
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
};

std::string ReadBytes(const std::string& name);
void WriteBytes(const std::string& name, const std::string& bytes);
// Names in the working directory, sorted.
std::vector<std::string> DirectoryEntries();

}  // namespace dkf::test
