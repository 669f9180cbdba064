// The elephant food: once a day, a laxative in Nimbus's slop. He may eat it, and it may work.
// Nothing here ends the visit or makes trouble.
#include "attractions/booth_entries.hpp"

// The caller's texts keep their original spelling ("laxitives", "it's hind legs"): leave them so.

namespace vel {
namespace {

constexpr std::int32_t experience_for_the_mess = 1000;

void elephant_reaction(BoothRoom& room);

}  // namespace

void elephant_food(BoothRoom& room) {
  // Unlike the other booths of the tent, a used-up day is told before anything is asked.
  if (room.visitor().get(VisitorRecord::elephant_tried)) {
    room.clear_screen();
    room.new_lines(3);
    room.show_line("  `0None of the elephants are around.");
    return room.pause_more();
  }

  room.reset_scratch();
  room.heading("  `0Lacing the Elephants food with Exlax");
  room.show("  `0Really do this? [`2Y`0,`2N`0] ");
  if (room.choose_key("YN") == 'N') return;

  room.visitor().set(VisitorRecord::elephant_tried, 1);
  room.save_visitor();  // the day's try is used up even if the call drops now

  room.new_lines(2);
  room.show_line("  `2After buying some laxitives you slip it in the elephants food.");
  room.pause_more();
  room.show_line("  `2You wait around and watch the elephants eat the slop.");
  room.pause_more();
  room.show("  `0Nimbus `2takes a sniff at his food and ");
  elephant_reaction(room);
}

namespace {

void elephant_reaction(BoothRoom& room) {
  room.paced_dots();
  if (room.random_below(3) != 1) {
    room.show_line(" `0sniffs some more and leaves.");
    return room.pause_more();
  }

  room.show_line(" `%EATS IT!");
  room.pause_more();
  room.show_line("  `2The elephant's stomach starts to make some ungodly noise unlike");
  room.show_line("  you have never heard before. It is so loud the entire circus stops");
  room.show_line("  to see what is going on.");
  room.pause_more();
  room.show_line("  `2The elephant begins to twitch and you see it's hind legs quiver ...");
  if (room.random_below(2) == 0) {
    room.show_line("  `2It stands back, and nothing else happens.");
    return room.pause_more();
  }

  room.player().add(player_field::experience, experience_for_the_mess);
  room.append_news({"  `0" + room.player().name() +
                    " `2is suspected of lacing the elephant's food with laxitives!"});
  room.new_lines(2);
  room.show_line("  `0Oh my! That was an awful lot of stuff you put in his food!");
  room.new_lines(2);
  room.show_line("  `2You look up and see it flail around on it's hind legs as it");
  room.show_line("  it starts to go crazy, dropping everywhere, spraying the crowd.");
  room.pause_more();
  room.show_line("  `2Eventually it makes a hideous squeal and drops over stiff.");
  room.new_lines(1);
  room.show_line("  `0You gain `%1000 `0Experience.");
  room.new_lines(1);
  room.show_line("  `0(Don't try this at home!)");
  room.pause_more();
}

}  // namespace
}  // namespace vel
