// The face records as command arguments, decoded by the face readers before a command's body
// runs, so a burst or a descriptor that cannot be read is refused with the dispatcher's
// argument error and changes nothing. For the commands.cpp of a feature that answers with a
// face (the unlock checks, the Safe).
#pragma once

#include <string>
#include <vector>

#include "commands/command.hpp"
#include "face/frames.hpp"

namespace kelvaris::face {

// One descriptor (a face hint, a diagnosis), any length.
struct DescriptorArg {
    Descriptor values;
};

// The descriptors of an enrolment, in capture order.
struct SamplesArg {
    std::vector<Descriptor> values;
};

}  // namespace kelvaris::face

namespace kelvaris::commands {

template <>
struct ArgDecoder<std::vector<face::Frame>> {
    static Expected<std::vector<face::Frame>, std::string> decode(const Json& value) {
        return face::parse_frames_arg(value);
    }
};

template <>
struct ArgDecoder<face::DescriptorArg> {
    static Expected<face::DescriptorArg, std::string> decode(const Json& value) {
        auto read = face::parse_descriptor_arg(value);
        if (!read) return unexpected(std::move(read).error());
        return face::DescriptorArg{std::move(*read)};
    }
};

template <>
struct ArgDecoder<face::SamplesArg> {
    static Expected<face::SamplesArg, std::string> decode(const Json& value) {
        auto read = face::parse_descriptors_arg(value);
        if (!read) return unexpected(std::move(read).error());
        return face::SamplesArg{std::move(*read)};
    }
};

}  // namespace kelvaris::commands
