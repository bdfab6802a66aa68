// The face's command face: the commands of the main window (face_diagnose and reenrol_face;
// verify_face and face_hint answer challenges and are the unlock checks' commands), and the face
// records as command arguments, for the commands of any feature that takes a face (the unlock
// checks, setup, the Safe). The records are decoded by the face readers before a command's body
// runs, so a burst or a descriptor that cannot be read is refused with the dispatcher's argument
// error and changes nothing.
//
// Each list is held to its limit before anything is built from it: at most kMaxBurstFrames
// frames, kMaxEnrolmentSamples samples and kMaxDescriptorValues values in a descriptor; the
// error names the limit. What the page's message may hold at all is bounded before that, as it
// is read (shell::kMaxBridgeValues).
#pragma once

#include <string>
#include <vector>

#include "commands/command.hpp"
#include "face/face.hpp"

namespace kelvaris::face {

std::vector<commands::Command> face_commands();

// One descriptor (a face hint, a diagnosis).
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
        if (auto length = face::check_list_length(value, face::kMaxDescriptorValues, "values"); !length)
            return unexpected(length.error());
        auto read = face::parse_descriptor_arg(value);
        if (!read) return unexpected(std::move(read).error());
        return face::DescriptorArg{std::move(*read)};
    }
};

template <>
struct ArgDecoder<face::SamplesArg> {
    static Expected<face::SamplesArg, std::string> decode(const Json& value) {
        if (auto count = face::check_list_length(value, face::kMaxEnrolmentSamples, "samples"); !count)
            return unexpected(count.error());
        if (value.is_array()) {
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (auto length = face::check_list_length(value[i], face::kMaxDescriptorValues, "values");
                    !length)
                    return unexpected("item " + std::to_string(i) + ": " + length.error());
            }
        }
        auto read = face::parse_descriptors_arg(value);
        if (!read) return unexpected(std::move(read).error());
        return face::SamplesArg{std::move(*read)};
    }
};

}  // namespace kelvaris::commands
