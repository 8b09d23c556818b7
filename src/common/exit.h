// Fatal exits. They never return: they throw an ExitRequest that the entry point turns into the
// process status, so whoever owns resources (the split state, open files) releases them while the
// stack unwinds, and the driver can be run in-process by tests.
#pragma once

#include <new>
#include <string_view>
#include <system_error>

#include "common/exit_status.h"

struct SplitState;

// Carries the exit status of a run that ends early.
struct ExitRequest {
    int status;
};

// Prints "Error: " + message + newline on standard error unless the message is empty (the caller
// already printed its own), then ends the run with the status.
[[noreturn]] void error_exit(std::string_view message, int status);

// The same for the driver's fatal paths that hold a split state. The state is released by its
// owner while the exit unwinds; it is named here so that every such call site says what it holds.
[[noreturn]] void split_state_error_exit(std::string_view message, SplitState* state, int status);

// Reports the system error for the word as perror does ("word: text") and ends the run with
// status 1. Used for failed opens and socket calls; memory is std::bad_alloc's.
[[noreturn]] void system_error_exit(const char* word);

// Out of memory: "malloc: " and the system's text for ENOMEM. What run_to_exit_status prints
// once a std::bad_alloc has left the run.
void report_out_of_memory();

// A resource the system refused (a thread that could not be started, above all): "Error: " and
// the system's text. What run_to_exit_status prints once a std::system_error has left the run.
void report_system_refusal(const std::system_error& refusal);

// Runs body() and returns the status the run ends with: body's result, the status of the
// ExitRequest a fatal exit threw, 1 after report_out_of_memory when memory ran out anywhere
// below, or 1 after report_system_refusal when the system refused a thread or the like. A failed allocation is always a std::bad_alloc, never an end of the process where it
// happens: the stack unwinds first, so half-written pieces are removed by their owners, and the
// message comes after. Nothing that ends a run reaches std::terminate.
template <typename Body>
[[nodiscard]] int run_to_exit_status(Body&& body)
{
    try {
        return body();
    } catch (const ExitRequest& request) {
        return request.status;
    } catch (const std::bad_alloc&) {
        report_out_of_memory();
        return exit_status::failure;
    } catch (const std::system_error& refusal) {
        report_system_refusal(refusal);
        return exit_status::failure;
    }
}
