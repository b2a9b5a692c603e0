// A writable argv over test-owned strings, as main receives it: the program's path first and a
// null pointer after the last argument.
#pragma once

#include <string>
#include <vector>

class Argv {
 public:
  explicit Argv(std::vector<std::string>& arguments) {
    pointers_.push_back(program_);
    for (std::string& argument : arguments) {
      pointers_.push_back(argument.data());
    }
    pointers_.push_back(nullptr);
  }
  int Count() const { return static_cast<int>(pointers_.size() - 1); }
  char** Pointers() { return pointers_.data(); }

 private:
  char program_[8] = "brantex";
  std::vector<char*> pointers_;
};
