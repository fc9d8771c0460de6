#include "workflow/first_capture.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "workflow/unique_handle.h"
#include "workflow/workflow_error.h"

namespace quellbrook {
namespace {

// Without JIT the interpreter retries a lazy group from every opening it meets; this keeps a
// hostile page from turning one search into minutes of work.
constexpr uint32_t kMatchLimit = 50'000'000;
constexpr PCRE2_SIZE kJitStackMax = PCRE2_SIZE{8} * 1024 * 1024;

std::string ErrorText(int code)
{
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0)
        return "error " + std::to_string(code);
    return reinterpret_cast<const char*>(buffer);
}

using CompileContext = UniqueHandle<pcre2_compile_context, pcre2_compile_context_free>;
using Code = UniqueHandle<pcre2_code, pcre2_code_free>;
using MatchContext = UniqueHandle<pcre2_match_context, pcre2_match_context_free>;
using MatchData = UniqueHandle<pcre2_match_data, pcre2_match_data_free>;
using JitStack = UniqueHandle<pcre2_jit_stack, pcre2_jit_stack_free>;

}  // namespace

struct Pattern::Compiled {
    Code code;
    MatchContext matchContext;  // read-only once built, so searches on several threads may share it
    bool jit = false;
};

Pattern::Pattern(std::string_view text) : text_(text), compiled_(std::make_unique<Compiled>())
{
    CompileContext context(pcre2_compile_context_create(nullptr));
    if (!context || pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANY) != 0)
        throw WorkflowError(ErrorKind::Internal, Translatable("cannot prepare the pattern {1}"), {text_});

    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    compiled_->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text_.data()), text_.size(), PCRE2_UTF, &error,
                                        &errorOffset, context.get()));
    if (!compiled_->code)
        throw WorkflowError(ErrorKind::Internal, Translatable("bad pattern {1} at {2}: {3}"),
                            {text_, std::to_string(errorOffset), ErrorText(error)});

    compiled_->matchContext.reset(pcre2_match_context_create(nullptr));
    if (!compiled_->matchContext)
        throw WorkflowError(ErrorKind::Internal, Translatable("out of memory preparing the pattern {1}"), {text_});
    pcre2_set_match_limit(compiled_->matchContext.get(), kMatchLimit);

    // Without JIT support the interpreter, bounded by the match limit, still gives the same answers.
    compiled_->jit = pcre2_jit_compile(compiled_->code.get(), PCRE2_JIT_COMPLETE) == 0;
}

Pattern::~Pattern() = default;

bool Pattern::usesJit() const { return compiled_->jit; }

struct CaptureSearch {
    static int Search(const Pattern::Compiled& compiled, std::string_view subject, pcre2_match_data* data,
                      pcre2_match_context* context)
    {
        return pcre2_match(compiled.code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                           PCRE2_NOTEMPTY, data, context);
    }

    // The default JIT stack is enough for every ordinary page; only a rare one needs a stack of its own.
    static int MatchOnLargeJitStack(const Pattern::Compiled& compiled, std::string_view subject, pcre2_match_data* data)
    {
        JitStack stack(pcre2_jit_stack_create(PCRE2_SIZE{256} * 1024, kJitStackMax, nullptr));
        MatchContext context(pcre2_match_context_copy(compiled.matchContext.get()));
        if (!stack || !context)
            return PCRE2_ERROR_NOMEMORY;
        pcre2_jit_stack_assign(context.get(), nullptr, stack.get());
        return Search(compiled, subject, data, context.get());
    }

    static Match Run(std::string_view subject, const Pattern& pattern)
    {
        const Pattern::Compiled& compiled = *pattern.compiled_;
        MatchData data(pcre2_match_data_create_from_pattern(compiled.code.get(), nullptr));
        if (!data)
            throw WorkflowError(ErrorKind::Internal, Translatable("out of memory reading a page"));

        int rc = Search(compiled, subject, data.get(), compiled.matchContext.get());
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
            rc = MatchOnLargeJitStack(compiled, subject, data.get());
        if (rc == PCRE2_ERROR_NOMATCH)
            return {};
        if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
            rc == PCRE2_ERROR_DEPTHLIMIT)
            throw WorkflowError(ErrorKind::TooComplex, Translatable("the page is too complex to read: {1}"),
                                {ErrorText(rc)});
        if (rc < 0)
            throw WorkflowError(ErrorKind::Internal, Translatable("cannot read the page: {1}"), {ErrorText(rc)});

        Match match{true, {}};
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        const std::size_t groups = pcre2_get_ovector_count(data.get());
        for (std::size_t group = 0; group < groups; ++group) {
            const PCRE2_SIZE start = ovector[2 * group];
            if (start == PCRE2_UNSET)
                match.groups.emplace_back();
            else
                match.groups.emplace_back(subject.substr(start, ovector[2 * group + 1] - start));
        }
        return match;
    }
};

Match FirstMatch(std::string_view subject, const Pattern& pattern) { return CaptureSearch::Run(subject, pattern); }

Capture FirstCapture(std::string_view subject, const Pattern& pattern, int group)
{
    Match match = FirstMatch(subject, pattern);
    if (!match.found)
        return {};
    if (group < 1 || static_cast<std::size_t>(group) >= match.groups.size())
        throw WorkflowError(ErrorKind::Internal, Translatable("the pattern {1} has no group {2}"),
                            {pattern.text(), std::to_string(group)});
    return {true, std::move(match.groups[static_cast<std::size_t>(group)])};
}

}  // namespace quellbrook
