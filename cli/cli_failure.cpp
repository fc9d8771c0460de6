#include "cli/cli_failure.h"
#include "cli/translation.h"

#include "workflow/workflow_error.h"

namespace quellbrook::cli {

std::string ToolMessage(std::string_view text)
{
    std::string line = "quellbrook-cli: ";
    line += text;
    line += '\n';
    return line;
}

Failure FailureOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WorkflowError& failure) {
        return {failure.kind(), failure.what()};
    } catch (const CliFailure& failure) {
        return {failure.kind(), failure.what()};
    } catch (const std::bad_alloc&) {
        return {ErrorKind::Internal, Tr("Out of memory")};
    } catch (const std::exception& failure) {
        return {ErrorKind::Internal, failure.what()};
    } catch (...) {
        return {ErrorKind::Internal, Tr("Unknown failure")};
    }
}

}  // namespace quellbrook::cli
