/*
 * Implements the component base: the constructor creates the hidden message sink and routes every
 * message it gets to the virtual MessageWindowProc, the destructor drops that sink first, and
 * error texts come from the shared table.
 */
#include "kdcommon.h"

#include "foundation/core/ui_services.h"

namespace rvx {

TTEL_Ancestor::TTEL_Ancestor(TComponent* owner) : TComponent(owner) {
    window_ = std::make_unique<core::MessageSink>([this](core::Message& m) { MessageWindowProc(m); });
}

TTEL_Ancestor::~TTEL_Ancestor() { window_.reset(); }

std::string TTEL_Ancestor::Version() const { return "3.5 (Build 61)"; }

void TTEL_Ancestor::SetVersion(const std::string&) {}

void TTEL_Ancestor::MessageWindowProc(core::Message&) {}

void TTEL_Ancestor::HandleMessageException() { core::reportException(std::current_exception()); }

std::string TTEL_ComponentVCL::GetErrorText(int errorNumber) const { return ErrorText(errorNumber); }

}  // namespace rvx
