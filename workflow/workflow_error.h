#pragma once

#include <stdexcept>

namespace quellbrook {

// Every failure of the workflow travels as this exception; its message is what the user reads.
class WorkflowError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace quellbrook
