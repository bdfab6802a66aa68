// What every platform::Clipboard must do: give back what it put, marked as a secret for the
// clipboard managers that honour the mark; let another program's copy take its place; answer a
// read of its own text at once and of another program's when that program answers; clear its own
// text or another program's. The environment gives:
//   platform::Clipboard& clipboard();
//   void another_program_copies(std::string_view text);  returns once it holds the clipboard
//   std::optional<std::string> programs_read();  what another program reading it gets; none: no text
//   bool marked_secret();  another program sees the mark, with the data "secret"
//   void settle();         runs the main loop a moment, where answers and the news of an owner arrive
// A case waits for an answer with `eventually`, whose deadline only a failure reaches.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "contract/contract.hpp"
#include "platform/clipboard.hpp"
#include "support/eventually.hpp"

namespace kelvaris::contract {

template <class Environment>
class ClipboardContract : public ContractTest<Environment> {
  protected:
    struct Read {
        bool answered = false;
        std::optional<std::string> text;
    };

    // Starts a read; the answer lands in the returned record.
    std::shared_ptr<Read> start_read() {
        auto read = std::make_shared<Read>();
        this->env_.clipboard().read_text([read](std::optional<crypto::SecretString> text) {
            EXPECT_FALSE(read->answered) << "answered twice";
            read->answered = true;
            if (text) read->text = std::string(text->view());
        });
        return read;
    }
    // Reads the clipboard and waits for the answer.
    std::optional<std::string> read() {
        const auto read = start_read();
        EXPECT_TRUE(testing::eventually([&] {
            this->env_.settle();
            return read->answered;
        })) << "no answer";
        return read->text;
    }
    void put(std::string_view text) {
        const auto put = this->env_.clipboard().put_secret_text(text);
        ASSERT_TRUE(put) << put.error();
    }
};

TYPED_TEST_SUITE_P(ClipboardContract);

TYPED_TEST_P(ClipboardContract, WhatIsPutIsReadBackAndMarkedSecret) {
    const std::string texts[] = {
        "correct horse battery staple",
        "pässwörd ✓ 密码",
        "a",
        std::string(10'000, 'x') + "end",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        this->put(text);
        // Our own text is answered before read_text returns.
        const auto read = this->start_read();
        EXPECT_TRUE(read->answered);
        EXPECT_EQ(read->text, text);
        EXPECT_EQ(this->env_.programs_read(), text);
        EXPECT_TRUE(this->env_.marked_secret());
    }
}

TYPED_TEST_P(ClipboardContract, ANewerPutTakesTheOldersPlace) {
    this->put("first secret");
    this->put("second secret");
    EXPECT_EQ(this->read(), "second secret");
    EXPECT_EQ(this->env_.programs_read(), "second secret");
}

TYPED_TEST_P(ClipboardContract, AnotherProgramsCopyTakesItsPlaceAndIsAnsweredWhenThatProgramAnswers) {
    this->put("our secret");
    this->env_.another_program_copies("their note");
    EXPECT_EQ(this->read(), "their note");
    EXPECT_EQ(this->env_.programs_read(), "their note");
    EXPECT_FALSE(this->env_.marked_secret());
}

TYPED_TEST_P(ClipboardContract, ClearingEmptiesOurTextOrAnotherProgramsText) {
    const struct {
        const char* name;
        bool theirs;
    } cases[] = {{"ours", false}, {"another program's", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        this->put("our secret");
        if (c.theirs) {
            this->env_.another_program_copies("their note");
            EXPECT_EQ(this->read(), "their note");
        }
        this->env_.clipboard().clear();
        EXPECT_EQ(this->read(), std::nullopt);
        EXPECT_EQ(this->env_.programs_read(), std::nullopt);
    }
}

TYPED_TEST_P(ClipboardContract, APutAfterAClearIsServedAgain) {
    this->put("first secret");
    this->env_.clipboard().clear();
    this->put("next secret");
    EXPECT_EQ(this->read(), "next secret");
    EXPECT_EQ(this->env_.programs_read(), "next secret");
    EXPECT_TRUE(this->env_.marked_secret());
}

REGISTER_TYPED_TEST_SUITE_P(ClipboardContract, WhatIsPutIsReadBackAndMarkedSecret,
                            ANewerPutTakesTheOldersPlace,
                            AnotherProgramsCopyTakesItsPlaceAndIsAnsweredWhenThatProgramAnswers,
                            ClearingEmptiesOurTextOrAnotherProgramsText, APutAfterAClearIsServedAgain);

}  // namespace kelvaris::contract
