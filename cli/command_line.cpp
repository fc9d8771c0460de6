#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "cli/cli_failure.h"
#include "cli/download/aria2_client.h"
#include "cli/download_steps.h"
#include "cli/platform/system.h"
#include "cli/server_address.h"
#include "cli/terminal_picture.h"
#include "cli/translation.h"
#include "cli/visible_text.h"
#include "quellbrook/build_settings.h"
#include "workflow/text_trim.h"
#include "workflow/web_address.h"

namespace quellbrook::cli {
namespace {

[[noreturn]] void Refuse(const std::string& message) { throw CliFailure("usage", message); }

// The options as typed, before they are checked against each other.
struct TypedOptions {
    std::vector<std::string> addresses;
    std::string inputFile;
    std::optional<std::string> code;
    std::optional<std::string> captchaCommand;
    std::optional<std::string> captchaFile;
    std::optional<std::string> server;
    int tries = 3;
    int jobs = 4;
    bool json = false;

    CLI::Option* aria2 = nullptr;  // --aria2 [URL]
    std::string aria2Address;      // empty: the default
    std::optional<std::string> aria2SecretFile;
    std::optional<std::string> dir;   // aria2's download directory
    CLI::Option* download = nullptr;  // --download [DIR]
    std::string downloadDirectory;    // empty: the current directory
};

// Binds an option that is either given or not to a std::optional.
CLI::Option* AddOptional(CLI::App& app, const std::string& names, std::optional<std::string>& target,
                         const std::string& help)
{
    return app
        .add_option_function<std::string>(
            names, [&target](const std::string& value) { target = value; }, help)
        ->type_size(1);
}

void AddShareOptions(CLI::App& app, TypedOptions& typed)
{
    app.add_option("SHARE-ADDRESS", typed.addresses, Tr("Addresses of share pages"));
    app.add_option("-i,--input", typed.inputFile,
                   Tr("Read share addresses from FILE, one a line (\"-\" is standard input; blank lines and lines "
                      "starting with # are skipped)"))
        ->type_name("FILE");
    AddOptional(app, "--code", typed.code, Tr("The verification code, for a single share"))->type_name("CODE");
    AddOptional(
        app, "--captcha-command", typed.captchaCommand,
        Tr("Run CMD with the picture's path as its last argument and take the first line it prints as the code"))
        ->type_name("CMD");
    AddOptional(app, "--captcha-file", typed.captchaFile,
                Tr("Write the verification picture to PATH as PNG instead of "
                   "drawing it on the terminal"))
        ->type_name("PATH");
    app.add_option("--tries", typed.tries, Tr("Codes asked per share before giving up"))
        ->check(CLI::Range(1, 100))
        ->capture_default_str()
        ->type_name("N");
    app.add_option("--jobs", typed.jobs, Tr("Shares analysed at the same time"))
        ->check(CLI::Range(1, 64))
        ->capture_default_str()
        ->type_name("N");
    AddOptional(app, "--server", typed.server,
                Tr("The file host's server (scheme and host), instead of the built-in one"))
        ->type_name("URL");
    app.add_flag("--json", typed.json, Tr("Write one JSON object a share (JSON Lines) on standard output"));
}

void AddDownloadOptions(CLI::App& app, TypedOptions& typed)
{
    typed.aria2 = app.add_option("--aria2", typed.aria2Address,
                                 Fill(Tr("Hand each share's plain address to aria2 (or Motrix) through its JSON-RPC "
                                         "interface; URL defaults to {1}"),
                                      {download::kDefaultAria2Address}))
                      ->expected(0, 1)
                      ->type_name("[URL]");
    app.add_option("--aria2-secret-file", typed.aria2SecretFile,
                   Tr("Read aria2's RPC secret from the first line of PATH (else from QUELLBROOK_ARIA2_SECRET)"))
        ->type_name("PATH");
    app.add_option("--dir", typed.dir, Tr("The directory aria2 saves into (its own default otherwise)"))
        ->type_name("DIR");
    typed.download = app.add_option("--download", typed.downloadDirectory,
                                    Tr("Download each share's file into DIR (default the current directory), "
                                       "resuming an earlier NAME.part"))
                         ->expected(0, 1)
                         ->type_name("[DIR]");
}

void ReadLines(std::istream& input, std::vector<std::string>& addresses)
{
    std::string line;
    while (std::getline(input, line)) {
        const std::string_view address = TrimControlCharacters(line);
        if (address.empty() || address.front() == '#')
            continue;
        addresses.emplace_back(address);
    }
}

// The addresses of the command line followed by those of -i FILE ("-" is standard input): one a
// line, blanks trimmed, empty lines and lines starting with "#" skipped.
std::vector<std::string> ShareAddresses(const TypedOptions& typed, std::istream* standardInput)
{
    std::vector<std::string> addresses;
    for (const std::string& argument : typed.addresses) {
        const std::string_view address = TrimControlCharacters(argument);
        if (!address.empty())
            addresses.emplace_back(address);
    }
    if (typed.inputFile == "-") {
        ReadLines(standardInput ? *standardInput : std::cin, addresses);
    } else if (!typed.inputFile.empty()) {
        std::ifstream file(typed.inputFile);
        if (!file)
            Refuse(Fill(Tr("Cannot read {1}: {2}"), {VisibleText(typed.inputFile), std::strerror(errno)}));
        ReadLines(file, addresses);
    }
    if (addresses.empty())
        Refuse(Tr("No share address given (give one or more, or -i FILE)"));
    return addresses;
}

// aria2 serves JSON-RPC on /jsonrpc only, so anything else after --aria2 is a share's address
// that the optional value took.
std::string CheckedRpcAddress(const std::string& address)
{
    const std::string_view path = std::string_view(address).substr(0, address.find_first_of("?#"));
    if (LooksLikeWebAddress(address) && path.ends_with("/jsonrpc"))
        return address;
    Refuse(Fill(Tr("--aria2 takes aria2's RPC address, such as {1}, not \"{2}\"; write --aria2=URL, or put --aria2 "
                   "after the share addresses"),
                {download::kDefaultAria2Address, VisibleText(address)}));
}

DownloadPlan CheckedDownloadPlan(const TypedOptions& typed)
{
    const bool aria2 = typed.aria2 && typed.aria2->count() > 0;
    const bool download = typed.download && typed.download->count() > 0;
    if (aria2 && download)
        Refuse(Tr("--aria2 and --download do not go together: choose one"));
    if (!aria2 && typed.aria2SecretFile)
        Refuse(Tr("--aria2-secret-file goes with --aria2"));
    if (!aria2 && typed.dir)
        Refuse(download ? Tr("--dir is aria2's directory: give the download's directory to --download")
                        : Tr("--dir goes with --aria2"));

    DownloadPlan plan;
    if (aria2) {
        plan.kind = DownloadPlan::Kind::Aria2;
        plan.aria2Address = typed.aria2Address.empty() ? std::string(download::kDefaultAria2Address)
                                                       : CheckedRpcAddress(typed.aria2Address);
        plan.aria2SecretFile = typed.aria2SecretFile;
        plan.directory = typed.dir;
    }
    if (download) {
        plan.kind = DownloadPlan::Kind::BuiltIn;
        plan.directory = typed.downloadDirectory.empty() ? "." : typed.downloadDirectory;
        if (LooksLikeWebAddress(*plan.directory))
            Refuse(Fill(Tr("--download takes a directory, not \"{1}\"; write --download=DIR, or put --download after "
                           "the share addresses"),
                        {VisibleText(*plan.directory)}));
    }
    return plan;
}

// The combinations of the share options that make no sense.
void CheckShareOptions(const TypedOptions& typed, std::size_t shareCount)
{
    if (typed.code && typed.captchaCommand)
        Refuse(Tr("--code and --captcha-command cannot be used together"));
    if (typed.code && shareCount > 1)
        Refuse(Fill(Tr("--code gives the code of a single share, but {1} shares were given"),
                    {std::to_string(shareCount)}));
    if (typed.code && TrimControlCharacters(*typed.code).empty())
        Refuse(Tr("--code is empty"));
    if (typed.captchaCommand && TrimControlCharacters(*typed.captchaCommand).empty())
        Refuse(Tr("--captcha-command is empty"));
}

std::optional<std::string> ProcessVariable(std::string_view name)
{
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

}  // namespace

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv, const ParseContext& context)
{
    const auto variable = context.variable ? context.variable : ProcessVariable;

    CLI::App app(Tr("Turns 城通网盘 share pages into direct download addresses."), "quellbrook-cli");
    // CLI11's own words in the help speak the user's language too; the group first, since the flags
    // take it when they are made.
    app.option_defaults()->group(Tr("Options"));
    app.set_help_flag("-h,--help", Tr("Print this help message and exit"));
    app.set_version_flag("--version", "quellbrook-cli " QUELLBROOK_VERSION,
                         Tr("Display program version information and exit"));
    app.get_formatter()->label("Usage", Tr("Usage"));
    app.get_formatter()->label("OPTIONS", Tr("OPTIONS"));
    app.get_formatter()->label("Positionals", Tr("Positionals"));
    TypedOptions typed;
    AddShareOptions(app, typed);
    if (DownloadsAvailable())
        AddDownloadOptions(app, typed);
    app.footer(platform::PictureHelpNote());

    ParsedCommandLine parsed;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        parsed.answer = app.help();
        return parsed;
    } catch (const CLI::CallForAllHelp&) {
        parsed.answer = app.help("", CLI::AppFormatMode::All);
        return parsed;
    } catch (const CLI::CallForVersion& version) {
        parsed.answer = std::string(version.what()) + "\n";
        return parsed;
    } catch (const CLI::ParseError& failure) {
        Refuse(VisibleText(failure.what()));
    }

    // First: an optional value that took a share's address explains a missing address.
    const DownloadPlan plan = CheckedDownloadPlan(typed);
    RunRequest& run = parsed.run.emplace();
    run.addresses = ShareAddresses(typed, context.standardInput);
    CheckShareOptions(typed, run.addresses.size());

    RunSettings& settings = run.settings;
    settings.server = typed.server ? CheckedServerAddress(*typed.server) : quellbrook::build::kFileHostServer;
    settings.jobs = typed.jobs;
    settings.tries = typed.tries;
    settings.code = typed.code;
    settings.captchaCommand = typed.captchaCommand;
    settings.captchaFile = typed.captchaFile;
    settings.json = typed.json;
    // Last, since every mistake in the options themselves says more.
    if (!settings.code && !settings.captchaCommand && !context.terminal)
        Refuse(Tr("No terminal to ask the verification code on: give --code or --captcha-command"));
    const std::optional<std::string> noColour = variable("NO_COLOR");
    settings.picture = ChoosePictureMode(noColour && !noColour->empty());

    run.steps = DownloadSteps(plan);
    return parsed;
}

}  // namespace quellbrook::cli
