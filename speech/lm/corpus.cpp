/*
 * Generates a synthetic corpus of spoken task requests by filling phrase patterns from word tables
 * and adding openings, times and notes. Candidate time phrases are first run through the
 * quick-entry parser, and only those it fully understands reach the sentences. Sampling uses a
 * generator with a fixed seed and picks by position, so the contents, order and repetition of the
 * tables all shape the output. Changing a table, or the order of the draws, therefore changes the
 * corpus from that point on.
 */
#include "speech/lm/corpus.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string_view>

#include "entry/parse.h"

namespace orvel::lm {
namespace {

using Words = std::vector<std::string_view>;

// Everyday task words: what is done, to whom, to what.
const Words kPeople = {
    "mom", "dad", "grandma", "grandpa", "my mother", "my father", "my sister", "my brother", "my son", "my daughter",
    "the kids", "my wife", "my husband", "my partner", "my aunt", "my uncle", "my cousin", "my niece", "my nephew",
    "my parents", "my boss", "the team", "my manager", "my colleague", "the client", "the customer", "my friend",
    "my friends", "the neighbours", "the neighbor", "the landlord", "the plumber", "the doctor", "the dentist",
    "the vet", "the bank", "the school", "the office", "the teacher", "the nurse", "the pharmacist", "the mechanic",
    "the lawyer", "the accountant", "the builder", "the cleaner", "the coach", "the nanny", "the insurance company",
    "the council", "customer service", "the hotel", "the restaurant", "the airline", "support",
    "john", "sarah", "david", "emma", "michael", "lisa", "james", "anna", "peter", "kate", "tom", "maria", "alex",
    "chris", "laura", "mark", "susan", "paul", "jenny", "robert", "mary", "william", "elizabeth", "richard",
    "jennifer", "thomas", "linda", "charles", "barbara", "daniel", "jessica", "matthew", "karen", "anthony", "nancy",
    "steven", "betty", "andrew", "helen", "joshua", "sandra", "kevin", "ashley", "brian", "emily", "ryan", "amy",
    "jacob", "rachel", "nick", "nicole", "sam", "samantha", "ben", "grace", "jack", "sophie", "harry", "lucy",
    "oliver", "chloe", "henry", "mia", "leo", "zoe", "adam", "julia", "eric", "megan", "jason", "hannah", "luke",
    "amanda", "simon", "claire", "tim", "rose", "dan", "ella", "joe", "ruth", "bob", "jane", "bill", "alice",
    "mike", "sophia", "carlos", "ana", "ahmed", "fatima", "raj", "priya", "wei", "yuki", "ivan", "olga"};
// Entries bring their own article where they have one, since most patterns put the verb straight
// before the slot. This table also fills two of the three joined phrases.
const Words kItems = {
    "milk", "eggs", "bread", "butter", "cheese", "coffee", "tea", "sugar", "flour", "salt", "pepper", "oil",
    "apples", "bananas", "oranges", "lemons", "grapes", "berries", "tomatoes", "potatoes", "onions", "garlic",
    "carrots", "lettuce", "rice", "pasta", "cereal", "chicken", "beef", "fish", "bacon", "sausages", "vegetables",
    "fruit", "water", "juice", "beer", "wine", "snacks", "chocolate", "cookies", "ice cream", "pizza", "soup",
    "a sandwich", "flowers", "a present", "a birthday card", "a card", "batteries", "light bulbs", "dog food",
    "cat food", "diapers", "toothpaste", "a toothbrush", "shampoo", "soap", "paper towels", "toilet paper",
    "tissues", "groceries", "a cake", "stamps", "envelopes", "printer ink", "paper", "a notebook", "pens",
    "a charger", "a cable", "headphones", "a phone case", "new shoes", "socks", "a jacket", "a coat", "a shirt",
    "a dress", "jeans", "a gift", "tickets", "medicine", "vitamins", "painkillers", "bin bags", "cleaning spray",
    "washing powder", "dish soap", "a bottle of water", "some snacks", "a bag", "a lamp", "a chair", "a plant",
    "a mirror", "a rug", "curtains", "towels", "sheets", "a pillow", "a blanket", "a frame", "glue", "tape",
    "a key", "keys", "a lock", "screws", "nails", "a hammer", "paint", "a brush", "a ladder"};
// No entry has an article: "pay the #" supplies one, while "pay #" and "renew #" do without.
const Words kBills = {"rent", "electricity bill", "phone bill", "water bill", "gas bill", "credit card",
                      "internet bill", "car insurance", "taxes", "invoice", "parking ticket", "school fees",
                      "mortgage", "council tax", "loan", "subscription", "bills", "deposit", "fine", "nursery fees"};
// The article belongs to the entry, so one pattern serves both kinds of place: "go to #" gives "go
// to the gym" and "go to work".
const Words kPlaces = {"the post office", "the pharmacy", "the gym", "the library", "the supermarket", "the bank",
                       "the station", "the airport", "work", "school", "the garage", "the hospital", "the market",
                       "the shop", "the office", "the shops", "the mall", "the city", "town", "the park",
                       "the beach", "the pool", "the church", "the cinema", "the theatre", "the museum",
                       "the dry cleaner", "the hairdresser", "the clinic", "the bakery", "the butcher",
                       "the hardware store", "the bookshop", "the cafe", "the restaurant", "the dentist",
                       "the doctor", "the vet", "the car wash", "the petrol station", "the recycling centre",
                       "the town hall", "the police station", "the embassy", "home", "the house", "the flat",
                       "the cottage", "the hotel", "the conference", "the meeting", "the party", "the wedding",
                       "the funeral", "the concert", "the game", "the match", "church", "class", "practice"};
// Things that are booked, moved or cancelled; the article is again part of the entry.
const Words kAppointments = {"a doctor's appointment", "a haircut", "a table for dinner", "a flight", "a hotel",
                             "a meeting", "a dentist appointment", "a car service", "a taxi", "the tickets",
                             "a room", "a holiday", "a trip", "a call", "a check up", "an eye test",
                             "a lesson", "a class", "a session", "a delivery",
                             "a repair", "a test drive", "a viewing", "an interview", "a restaurant",
                             "the appointment", "the reservation", "the order", "the subscription", "the booking"};
// These are whole tasks with their own verb, so their pattern is the bare "#". That pattern stands
// three times in kPatterns, which makes a chore three times as likely as the filling of a pattern
// listed once.
const Words kChores = {"take out the trash", "water the plants", "do the laundry", "clean the kitchen",
                       "walk the dog", "feed the cat", "wash the car", "mow the lawn", "vacuum the house",
                       "change the sheets", "empty the dishwasher", "tidy the garage", "recycle the bottles",
                       "clean the bathroom", "cook dinner", "make lunch", "iron the shirts", "defrost the freezer",
                       "check the mail", "lock the back door", "do the dishes", "wash the dishes",
                       "make the bed", "sweep the floor", "mop the floor", "dust the shelves", "clean the oven",
                       "clean the fridge", "tidy the living room", "tidy up", "take out the recycling",
                       "put out the bins", "bring in the bins", "hang the washing", "fold the clothes",
                       "put away the clothes", "sort the post", "pay the bills", "do the shopping",
                       "make breakfast", "make dinner", "bake bread", "pack the bags", "pack lunch",
                       "unpack the boxes", "charge the phone", "charge the car", "back up the laptop",
                       "update the computer", "change the light bulb", "fix the tap", "fix the door",
                       "paint the fence", "clean the car", "fill up the car", "check the tyres",
                       "take the car in", "take the dog to the vet", "take the kids to school",
                       "pick the kids up", "go for a run", "go for a walk", "go shopping", "go to bed early",
                       "take my medicine", "take the pills", "stretch", "meditate", "study", "read a book",
                       "practice the piano", "learn spanish", "plan the week", "plan the holiday",
                       "write a letter", "write the shopping list", "make a list", "check the calendar",
                       "check the weather", "call back", "reply to the email", "answer the emails",
                       "clear the inbox", "book the appointment", "renew the passport", "cancel the order",
                       "return the shoes to the shop", "sell the old sofa", "move the car", "lock up"};
// Each entry starts with "the" or "my", so it can follow a verb directly, as in "send the report".
const Words kWorkThings = {"the report", "the slides", "the contract", "the budget", "the invoice", "the notes",
                           "the documents", "the photos", "the form", "the proposal", "the agenda", "the minutes",
                           "the plan", "the schedule", "the presentation", "the email", "the letter",
                           "the application", "the receipt", "the receipts", "the quote", "the estimate",
                           "the review", "the results", "the figures", "the spreadsheet", "the list",
                           "the files", "the code", "the draft", "the summary", "the newsletter", "the update",
                           "the timesheet", "the expenses", "the payment", "the paperwork", "the tax return",
                           "the order", "the package", "the pictures", "the video", "the website", "the blog post",
                           "my homework", "the homework", "the essay", "the forms"};
// Used by the three patterns about planning and getting ready: "plan #", "prepare for #" and "get
// ready for #".
const Words kEvents = {"lunch", "dinner", "breakfast", "coffee", "drinks", "a walk", "the meeting", "the party",
                       "the game", "the movie", "the weekend", "the trip", "the holiday", "the wedding",
                       "the birthday", "the interview", "the call", "the project", "the plan", "the kids"};

// Entries as "verb {slot}" patterns; '#' stands for the slot.
struct Pattern {
  // Must hold a '#': the slot is replaced without checking that one was found, and
  // std::string::replace throws on npos. Only the first '#' is filled, so a pattern has exactly
  // one.
  std::string_view text;
  // Points at one of the tables above rather than copying it. It must not be null, and the table
  // must not be empty, as its size is the divisor when an entry is picked.
  const Words* slot;
};
// Patterns are drawn with equal chance, whatever the size of their table, so listing one again is
// how it gains weight. The same text may stand with two tables: "pick up #" takes people in one
// entry and items in another.
const std::array kPatterns = {
    Pattern{"call #", &kPeople},          Pattern{"email #", &kPeople},        Pattern{"text #", &kPeople},
    Pattern{"phone #", &kPeople},         Pattern{"meet #", &kPeople},         Pattern{"visit #", &kPeople},
    Pattern{"ask # about the weekend", &kPeople}, Pattern{"send # the photos", &kPeople},
    Pattern{"pick up #", &kPeople},       Pattern{"buy #", &kItems},           Pattern{"get #", &kItems},
    Pattern{"pick up #", &kItems},        Pattern{"order #", &kItems},         Pattern{"pay the #", &kBills},
    Pattern{"pay #", &kBills},            Pattern{"go to #", &kPlaces},        Pattern{"drop by #", &kPlaces},
    Pattern{"book #", &kAppointments},    Pattern{"cancel #", &kAppointments}, Pattern{"confirm #", &kAppointments},
    Pattern{"#", &kChores},               Pattern{"send #", &kWorkThings},     Pattern{"finish #", &kWorkThings},
    Pattern{"review #", &kWorkThings},    Pattern{"print #", &kWorkThings},    Pattern{"sign #", &kWorkThings},
    Pattern{"call # back", &kPeople},     Pattern{"send the report to #", &kPeople},
    Pattern{"give # a call", &kPeople},   Pattern{"send the invoice to #", &kPeople},     Pattern{"return #", &kItems},        Pattern{"renew #", &kBills},
    Pattern{"#", &kChores},               Pattern{"#", &kChores},              Pattern{"write to #", &kPeople},
    Pattern{"talk to #", &kPeople},       Pattern{"check with #", &kPeople},   Pattern{"thank #", &kPeople},
    Pattern{"wish # a happy birthday", &kPeople}, Pattern{"ring #", &kPeople},  Pattern{"message #", &kPeople},
    Pattern{"invite # for dinner", &kPeople},     Pattern{"have lunch with #", &kPeople},
    Pattern{"buy a present for #", &kPeople},     Pattern{"take # to the station", &kPeople},
    Pattern{"bring #", &kItems},          Pattern{"buy some #", &kItems},      Pattern{"buy more #", &kItems},
    Pattern{"we need #", &kItems},        Pattern{"we are out of #", &kItems}, Pattern{"find #", &kItems},
    Pattern{"look for #", &kItems},       Pattern{"pack #", &kItems},          Pattern{"put away #", &kItems},
    Pattern{"buy a new #", &kItems},      Pattern{"fix #", &kItems},           Pattern{"replace #", &kItems},
    Pattern{"set up #", &kAppointments},  Pattern{"move #", &kAppointments},   Pattern{"plan #", &kEvents},
    Pattern{"prepare for #", &kEvents},   Pattern{"get ready for #", &kEvents}, Pattern{"meet # for lunch", &kPeople},
    Pattern{"schedule #", &kAppointments}, Pattern{"arrange #", &kAppointments}, Pattern{"drive to #", &kPlaces},
    Pattern{"walk to #", &kPlaces},       Pattern{"leave for #", &kPlaces},    Pattern{"stop at #", &kPlaces},
    Pattern{"call #", &kPlaces},          Pattern{"write #", &kWorkThings},    Pattern{"update #", &kWorkThings},
    Pattern{"check #", &kWorkThings},     Pattern{"read #", &kWorkThings},     Pattern{"upload #", &kWorkThings},
    Pattern{"download #", &kWorkThings},  Pattern{"share #", &kWorkThings},    Pattern{"submit #", &kWorkThings},
    Pattern{"file #", &kWorkThings},      Pattern{"post #", &kWorkThings},     Pattern{"scan #", &kWorkThings},
    Pattern{"fill in #", &kWorkThings},   Pattern{"look at #", &kWorkThings},  Pattern{"pay for #", &kItems},
};

// Two tasks said as one ("buy milk and eggs", "call mom and dad").
const Words kJoined = {"buy # and #", "call # and #", "pick up # and #"};
// Numbers are spelt as spoken and without hyphens, so "forty five" is two words to the language
// model and to the dictionary. With the five units they give 18 × 5 = 90 phrases.
const Words kNumbers = {"one", "two",    "three",  "four",     "five",   "six",    "seven",
                        "eight", "nine", "ten",    "eleven",   "twelve", "fifteen", "twenty",
                        "thirty", "forty", "forty five", "ninety"};
const Words kHours = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve"};
// Said straight after the hour, as in "three fifteen" or "three o five".
const Words kMinutes = {"fifteen", "thirty", "forty five", "o five", "twenty", "ten"};
const Words kDays = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
const Words kParts = {"morning", "afternoon", "evening"};
// Plurals only; the singular forms, such as "in an hour" and "in a week", are written out in the
// fixed list of candidates.
const Words kUnits = {"minutes", "hours", "days", "weeks", "months"};

// Every candidate phrase, in the words of the quick-entry language.
std::vector<std::string> candidates() {
  std::vector<std::string> out;
  const auto add = [&](std::string phrase) { out.push_back(std::move(phrase)); };
  // Fixed phrases that follow no scheme. Like the combinations below they are only proposals, so a
  // phrase the parser may not know can be listed here without reaching the corpus.
  for (auto w : {"today", "tonight", "tomorrow", "now", "at noon", "at midnight", "next week", "next month",
                 "this evening", "this afternoon", "this morning", "tomorrow morning", "tomorrow evening",
                 "tomorrow afternoon", "tomorrow night", "in an hour", "in a week", "in a month", "in a day",
                 "in half an hour"}) {
    add(w);
  }
  // Clock times without a lead-in, collected first because each is used three times below. An hour
  // has seven forms of its own and six with minutes, so the twelve hours make 12 × 13 = 156.
  std::vector<std::string> clocks;
  for (auto h : kHours) {
    clocks.push_back(std::string(h));
    clocks.push_back(std::string(h) + " o'clock");
    clocks.push_back(std::string(h) + " pm");
    clocks.push_back(std::string(h) + " am");
    clocks.push_back("half past " + std::string(h));
    clocks.push_back("quarter past " + std::string(h));
    clocks.push_back("quarter to " + std::string(h));
    for (auto m : kMinutes) clocks.push_back(std::string(h) + " " + std::string(m));
  }
  // Three lead-ins turn the 156 clock times into 468 candidates, more than half of the 896 in all.
  // This is the imbalance that the weighting in task_sentences makes up for.
  for (const auto& c : clocks) {
    add("at " + c);
    add("today at " + c);
    add("tomorrow at " + c);
  }
  // Each day gives 5 plain forms, 3 with a part of the day and 12 × 3 with an hour, which is 44,
  // or 308 for the week.
  for (auto d : kDays) {
    add(std::string(d));
    add("on " + std::string(d));
    add("next " + std::string(d));
    add("this " + std::string(d));
    add("every " + std::string(d));
    for (auto p : kParts) add(std::string(d) + " " + std::string(p));
    for (auto h : kHours) {
      add("on " + std::string(d) + " at " + std::string(h));
      add(std::string(d) + " at " + std::string(h) + " pm");
      add("next " + std::string(d) + " at " + std::string(h));
    }
  }
  for (auto n : kNumbers) {
    for (auto u : kUnits) add("in " + std::string(n) + " " + std::string(u));
  }
  // Repeats may leave a draft without a due time, which is why parses_whole also accepts a phrase
  // that only sets the repeat.
  for (auto r : {"every day", "every week", "every month", "every year", "daily", "weekly", "monthly",
                 "every morning", "every evening", "every weekday"}) {
    add(r);
  }
  return out;
}

// The spoken form: the apostrophe of "o'clock" stays, as the dictionary
// spells it.
bool parses_whole(const std::string& phrase) {
  // 2026-01-05 09:00 UTC, a Monday.
  constexpr std::int64_t kNow = 1767603600;
  // The task in front has no time words of its own, so whatever the parser adds to the title or
  // the timing comes from the phrase. The fixed clock and zone keep the outcome independent of
  // when and where this runs, and the default of no repeat means that a repeat found below was
  // spoken.
  auto draft = parse::parse_entry_with_defaults("water the plants " + phrase, kNow, "UTC", AlarmMode::on,
                                                Repeat::none);
  if (!draft) return false;
  // Both halves are needed. An unchanged title shows that no word of the phrase was left over: if
  // only "tomorrow" were taken from "tomorrow at nine", the title would end in "at nine" and the
  // phrase would be dropped. The due time or repeat shows that the words were understood as timing
  // and not merely discarded.
  return draft->title == "water the plants" && (draft->due_at != 0 || draft->repeat != Repeat::none);
}

}  // namespace

// Keeps the order of the candidates, which matters because sentences later pick times by index.
// Asking the real parser ties the language model to the entry language: when the parser learns or
// loses a phrase, the corpus follows without a change to the tables.
std::vector<std::string> time_phrases() {
  std::vector<std::string> kept;
  for (std::string& phrase : candidates()) {
    if (parses_whole(phrase)) kept.push_back(std::move(phrase));
  }
  return kept;
}

// The same count gives the same sentences on each run, and a smaller count gives the beginning of
// a larger corpus, because count only decides when the loop stops. Sentences are drawn
// independently, so duplicates can occur and add to the n-gram counts like any other.
std::vector<std::string> task_sentences(std::size_t count) {
  // Short phrases ("tonight", "on friday", "every morning") are said far
  // more often than any one clock time, of which there are hundreds.
  std::vector<std::string> times;
  for (std::string& phrase : time_phrases()) {
    // Fewer than two spaces means at most two words. "on friday" and "at three" go in twelve
    // times, "tomorrow at three" once, so a pick lands on the first twelve times as often as on
    // the last.
    const bool short_phrase = std::count(phrase.begin(), phrase.end(), ' ') < 2;
    times.insert(times.end(), short_phrase ? 12 : 1, phrase);
  }
  // The standard fixes the sequence std::mt19937 yields for a seed, while the results of its
  // distributions may differ between libraries. Taking the remainder in pick keeps the corpus the
  // same across them.
  std::mt19937 random(20260105);
  // Gives an index from 0 to n - 1; n must not be zero, so at least one time phrase has to survive
  // the parser. The remainder favours low indices slightly, which does not matter for tables this
  // small against 32-bit draws.
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  std::vector<std::string> out;
  out.reserve(count);
  while (out.size() < count) {
    const Pattern& pattern = kPatterns[pick(kPatterns.size())];
    std::string task(pattern.text);
    const std::size_t slot = task.find('#');
    // "send # the photos" with "mom" becomes "send mom the photos".
    task.replace(slot, 1, (*pattern.slot)[pick(pattern.slot->size())]);
    // One task in twelve is thrown away for a joined one. The pattern drawn above stays in use all
    // the same, as its table supplies the notes further down.
    if (pick(12) == 0) {
      // Joined items of one kind, with "and" between them.
      const std::size_t kind = pick(kJoined.size());
      // Index 1 is "call # and #", the one joined phrase about people; reordering kJoined means
      // changing this test.
      const Words& slot = kind == 1 ? kPeople : kItems;
      task = kJoined[kind];
      // Each round fills the first '#' left, and the loop ends because no table entry contains
      // one. The two picks are separate, so both blanks can get the same word.
      for (std::size_t at; (at = task.find('#')) != std::string::npos;) task.replace(at, 1, slot[pick(slot.size())]);
    }
    std::string sentence;
    // Of twenty equal outcomes, six give "remind me to", eight give one other opening each, and
    // the remaining six leave the bare task. That makes 30%, 40% and 30%.
    switch (pick(20)) {
      case 0: case 1: case 2: case 3: case 4: case 5: sentence = "remind me to " + task; break;
      case 6: sentence = "please remind me to " + task; break;
      case 7: sentence = "can you remind me to " + task; break;
      case 8: sentence = "i need to " + task; break;
      case 9: sentence = "don't forget to " + task; break;
      case 10: sentence = "add a reminder to " + task; break;
      case 11: sentence = "i want to " + task; break;
      case 12: sentence = "we need to " + task; break;
      case 13: sentence = "make sure to " + task; break;
      default: sentence = task; break;
    }
    // Most tasks carry a time, some two (a day and a clock or a repeat).
    const std::size_t timing = pick(10);
    // Seven in ten sentences end with a time, one in ten starts with it, as in "tomorrow remind me
    // to call mom", and the remaining two have none. A time is drawn only when it is used.
    if (timing < 7) sentence += " " + times[pick(times.size())];
    if (timing == 7) sentence = times[pick(times.size())] + " " + sentence;
    // One sentence in twenty gets a note, placed after any time. Its text is an entry from the
    // table of the pattern drawn first, so "call mom tomorrow" may become "call mom tomorrow notes
    // the bank".
    if (pick(20) == 0) sentence += " notes " + std::string((*pattern.slot)[pick(pattern.slot->size())]);
    out.push_back(std::move(sentence));
  }
  return out;
}

}  // namespace orvel::lm
