#pragma once

// Programs run as a user runs them: their own process, their own environment, their
// output kept apart for the test to read.

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace tavik::testing
{

using Environment = std::map<std::string, std::string>;

/** Starts arguments[0] (looked up in PATH) with this process's environment plus
    overrides, standard output and error going to the two files. Returns the
    process ID, or -1. */
inline pid_t startProcess (const juce::StringArray& arguments, const Environment& overrides,
                           const juce::File& out, const juce::File& err)
{
    Environment environment;

    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        const auto equals = text.find ('=');

        if (equals != std::string::npos)
            environment[text.substr (0, equals)] = text.substr (equals + 1);
    }

    for (const auto& [name, value] : overrides)
        environment[name] = value;

    std::vector<std::string> environmentText, argumentText;

    for (const auto& [name, value] : environment)
        environmentText.push_back (name + "=" + value);

    for (const auto& argument : arguments)
        argumentText.push_back (argument.toStdString());

    const auto pointers = [] (std::vector<std::string>& texts)
    {
        std::vector<char*> result;

        for (auto& text : texts)
            result.push_back (text.data());

        result.push_back (nullptr);
        return result;
    };

    auto argv = pointers (argumentText);
    auto envp = pointers (environmentText);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, out.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, err.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    pid_t pid = -1;
    const auto result = posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    return result == 0 ? pid : -1;
}

/** The exit code of a started process once it ends, or -1 if it was killed or is
    still running after the time-out (then it is killed). */
inline int waitForProcess (pid_t pid, int timeoutMilliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    int status = 0;

    while (waitpid (pid, &status, WNOHANG) == 0)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
        {
            kill (pid, SIGKILL);
            waitpid (pid, &status, 0);
            return -1;
        }

        juce::Thread::sleep (20);
    }

    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

struct ProcessResult
{
    int exitCode = -1;
    juce::String out;
    juce::String err;
};

/** Runs a program to its end (at most the time-out) and returns what it printed. */
inline ProcessResult runProcess (const juce::StringArray& arguments, const Environment& overrides = {},
                                 int timeoutMilliseconds = 120000)
{
    juce::TemporaryFile out, err;
    ProcessResult result;
    const auto pid = startProcess (arguments, overrides, out.getFile(), err.getFile());

    if (pid < 0)
    {
        result.err = "cannot start " + arguments[0];
        return result;
    }

    result.exitCode = waitForProcess (pid, timeoutMilliseconds);
    result.out = out.getFile().loadFileAsString();
    result.err = err.getFile().loadFileAsString();
    return result;
}

} // namespace tavik::testing
