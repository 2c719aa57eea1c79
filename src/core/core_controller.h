// The one door of the start-up code to the core controller. The controller lives in the feature
// layer (src/chat/qor_core_controller.h), since it calls the chat, contacts and groups facades;
// this layer only holds the step that creates it, which that code registers before main. The
// chat facade refers to the controller directly, so any program that links the facade links the
// registration too.
#pragma once

namespace quorvane {

// Creates the core controller graph the first time (through the registered maker); later calls
// and calls made while no maker is registered do nothing. Safe from any thread.
void createCoreControllerOnce();

// Registers the maker that createCoreControllerOnce() runs; it must be idempotent (it creates
// the graph once and then only finds it). A later registration replaces an earlier one.
void setCoreControllerMaker(void (*maker)());

}  // namespace quorvane
