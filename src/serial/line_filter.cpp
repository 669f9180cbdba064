#include "serial/line_filter.hpp"

#include "platform/screen.hpp"

namespace vel {

// ---------------------------------------------------------------------------------------------
// TelnetFilter

namespace {
constexpr std::uint8_t cr = 0x0D;
constexpr std::uint8_t lf = 0x0A;
constexpr std::uint8_t nul = 0x00;

bool offered(std::uint8_t option) {
  return option == telnet::echo || option == telnet::suppress_go_ahead;
}
}  // namespace

void TelnetFilter::opening(std::string& to_line) {
  for (std::uint8_t option : {telnet::echo, telnet::suppress_go_ahead}) {
    to_line += static_cast<char>(telnet::iac);
    to_line += static_cast<char>(telnet::will);
    to_line += static_cast<char>(option);
    ours_on_[option] = true;
  }
}

void TelnetFilter::encode(std::uint8_t c, std::string& to_line) {
  if (c == telnet::iac) to_line += static_cast<char>(telnet::iac);
  to_line += static_cast<char>(c);
}

void TelnetFilter::decode(std::uint8_t c, std::string& to_program, std::string& to_line) {
  switch (state_) {
    case State::after_cr:
      state_ = State::data;
      // The client's end of line is one key, whichever form it takes.
      if (c == lf || c == nul) return;
      [[fallthrough]];
    case State::data:
      if (c == telnet::iac) {
        state_ = State::command;
      } else {
        to_program += static_cast<char>(c);
        if (c == cr) state_ = State::after_cr;
      }
      return;
    case State::command:
      if (c == telnet::iac) {
        to_program += static_cast<char>(c);
        state_ = State::data;
      } else if (c >= telnet::will) {
        verb_ = c;
        state_ = State::option;
      } else if (c == telnet::sb) {
        state_ = State::subnegotiation;
      } else {
        state_ = State::data;  // NOP, go-ahead, break and the like mean nothing here
      }
      return;
    case State::option:
      negotiate(verb_, c, to_line);
      state_ = State::data;
      return;
    case State::subnegotiation:
      if (c == telnet::iac) state_ = State::subnegotiation_iac;
      return;
    case State::subnegotiation_iac:
      // IAC IAC inside is a data byte of the subnegotiation; anything else ends it.
      state_ = c == telnet::iac ? State::subnegotiation : State::data;
      return;
  }
}

void TelnetFilter::negotiate(std::uint8_t verb, std::uint8_t option, std::string& to_line) {
  auto answer = [&](std::uint8_t reply) {
    to_line += static_cast<char>(telnet::iac);
    to_line += static_cast<char>(reply);
    to_line += static_cast<char>(option);
  };
  switch (verb) {
    case telnet::will:
      if (!refused_his_[option]) {
        refused_his_[option] = true;
        answer(telnet::dont);
      }
      return;
    case telnet::do_:
      if (ours_on_[option]) return;  // the answer to our offer
      if (offered(option) && !refused_ours_[option]) {
        ours_on_[option] = true;
        answer(telnet::will);
      } else if (!refused_ours_[option]) {
        refused_ours_[option] = true;
        answer(telnet::wont);
      }
      return;
    case telnet::dont:
      if (ours_on_[option]) {
        ours_on_[option] = false;
        refused_ours_[option] = true;
        answer(telnet::wont);
      }
      return;
    default:  // WONT: the option is off, as we have it
      return;
  }
}

void TelnetFilter::reset_input() {
  state_ = State::data;
}

// ---------------------------------------------------------------------------------------------
// Utf8Filter

void Utf8Filter::encode(std::uint8_t c, std::string& to_line) {
  if (c < 0x80) {
    to_line += static_cast<char>(c);
  } else {
    append_utf8(to_line, cp437_to_unicode(c));
  }
}

void Utf8Filter::decode(std::uint8_t c, std::string& to_program, std::string&) {
  to_program += static_cast<char>(c);
}

// ---------------------------------------------------------------------------------------------
// FilteredDriver

bool FilteredDriver::open(int index, std::size_t receive_buffer, std::size_t transmit_buffer) {
  received_.clear();
  received_next_ = 0;
  filter_->reset_input();
  if (!inner_->open(index, receive_buffer, transmit_buffer)) return false;
  scratch_.clear();
  filter_->opening(scratch_);
  send_raw(scratch_);
  return true;
}

void FilteredDriver::send_raw(const std::string& bytes) {
  for (char b : bytes) inner_->send(static_cast<std::uint8_t>(b));
}

void FilteredDriver::send(std::uint8_t c) {
  scratch_.clear();
  filter_->encode(c, scratch_);
  send_raw(scratch_);
}

// Takes raw bytes until one reaches the program, so that a line holding only commands reads as
// an empty one and the idle wait sleeps on it.
bool FilteredDriver::char_ready() {
  if (received_next_ < received_.size()) return true;
  received_.clear();
  received_next_ = 0;
  while (inner_->char_ready()) {
    std::uint8_t b = inner_->receive();
    answer_.clear();
    filter_->decode(b, received_, answer_);
    if (!answer_.empty()) send_raw(answer_);
    if (!received_.empty()) return true;
  }
  return false;
}

std::uint8_t FilteredDriver::receive() {
  if (!char_ready()) return 0;
  return static_cast<std::uint8_t>(received_[received_next_++]);
}

void FilteredDriver::purge(PurgeWhat what) {
  inner_->purge(what);
  if (what != PurgeWhat::transmit) {
    received_.clear();
    received_next_ = 0;
    filter_->reset_input();
  }
}

void FilteredDriver::close() {
  inner_->close();
  received_.clear();
  received_next_ = 0;
  filter_->reset_input();
}

}  // namespace vel
