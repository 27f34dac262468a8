/*
 * Sorts the outcome of one exchange into the few kinds a configuration task acts on, checking a
 * reply against its request before it counts as an answer.
 */
#include "config/Step.h"

#include "modbus/FrameCodec.h"

namespace Config {

Answer AnswerOf(const ByteArray& request, const Outcome& outcome)
{
    switch (outcome.kind) {
    case Outcome::Kind::Abandoned: return {};
    case Outcome::Kind::Failed:
        if (outcome.error && outcome.error->kind == Modbus::Error::Kind::Exception)
            return {Answer::Kind::Refused, outcome.error->bytes, outcome.error->exceptionCode};
        if (outcome.error && outcome.error->kind == Modbus::Error::Kind::NoReply)
            return {Answer::Kind::NoReply, {}, 0};
        // The request never went out, so this is Abandoned, the default kind, and says nothing
        // about the module.
        if (outcome.error && outcome.error->kind == Modbus::Error::Kind::NotWritten)
            return {};
        return {Answer::Kind::Garbled, outcome.error ? outcome.error->bytes : ByteArray{}, 0};
    case Outcome::Kind::Answer: break;
    }
    // The request comes without its CRC, and the reply is checked against the framed form.
    ByteArray framed = request;
    appendCrc(framed);
    if (const auto error = Modbus::errorOfReply(framed, outcome.reply)) {
        if (error->kind == Modbus::Error::Kind::Exception)
            return {Answer::Kind::Refused, outcome.reply, error->exceptionCode};
        return {Answer::Kind::Garbled, outcome.reply, 0};
    }
    return {Answer::Kind::Answered, outcome.reply, 0};
}

} // namespace Config
