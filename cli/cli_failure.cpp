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

std::string ShownMessage(const WorkflowError& failure)
{
    // gettext answers the empty text with the catalog's header.
    if (failure.text().empty())
        return failure.what();
    return Fill(Tr(failure.text().c_str()), failure.values());
}

Failure FailureOf(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const WorkflowError& failure) {
        return {failure.kind(), ShownMessage(failure)};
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
