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
    "mom",     "dad",    "grandma", "grandpa", "my sister", "my brother", "the kids", "my wife",  "my husband",
    "my boss", "the team", "john",  "sarah",   "david",     "emma",       "michael",  "lisa",     "james",
    "anna",    "peter",  "kate",    "tom",     "maria",     "alex",       "the landlord", "the plumber",
    "the doctor", "the dentist", "the vet", "the bank", "the school", "the office", "my manager", "the client",
    "my friend", "the neighbours", "chris", "laura", "mark", "susan", "paul", "jenny", "robert", "the insurance company"};
const Words kItems = {
    "milk",     "eggs",      "bread",      "butter",  "cheese",     "coffee",    "tea",        "apples",
    "bananas",  "rice",      "pasta",      "chicken", "vegetables", "fruit",     "water",      "juice",
    "flowers",  "a present", "a birthday card", "batteries", "light bulbs", "dog food", "cat food", "diapers",
    "toothpaste", "shampoo", "soap",       "paper towels", "groceries", "wine",    "a cake",     "stamps",
    "printer ink", "a charger", "new shoes", "a gift", "tickets", "medicine", "vitamins", "bin bags"};
const Words kBills = {"rent", "electricity bill", "phone bill", "water bill", "gas bill", "credit card",
                      "internet bill", "car insurance", "taxes", "invoice", "parking ticket", "school fees"};
const Words kPlaces = {"the post office", "the pharmacy", "the gym",     "the library", "the supermarket",
                       "the bank",        "the station",  "the airport", "work",        "school",
                       "the garage",      "the hospital", "the market",  "the shop",    "the office"};
const Words kAppointments = {"a doctor's appointment", "a haircut", "a table for dinner", "a flight", "a hotel",
                             "a meeting",  "a dentist appointment", "a car service", "a taxi", "the tickets"};
const Words kChores = {"take out the trash", "water the plants", "do the laundry", "clean the kitchen",
                       "walk the dog",       "feed the cat",     "wash the car",   "mow the lawn",
                       "vacuum the house",   "change the sheets", "empty the dishwasher", "tidy the garage",
                       "recycle the bottles", "clean the bathroom", "cook dinner", "make lunch",
                       "iron the shirts",    "defrost the freezer", "check the mail", "lock the back door"};
const Words kWorkThings = {"the report", "the slides", "the contract", "the budget", "the invoice", "the notes",
                           "the documents", "the photos", "the form", "the proposal", "the agenda", "the minutes"};

// Entries as "verb {slot}" patterns; '#' stands for the slot.
struct Pattern {
  std::string_view text;
  const Words* slot;
};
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
};

const Words kNumbers = {"one", "two",    "three",  "four",     "five",   "six",    "seven",
                        "eight", "nine", "ten",    "eleven",   "twelve", "fifteen", "twenty",
                        "thirty", "forty", "forty five", "ninety"};
const Words kHours = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve"};
const Words kMinutes = {"fifteen", "thirty", "forty five", "o five", "twenty", "ten"};
const Words kDays = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
const Words kParts = {"morning", "afternoon", "evening"};
const Words kUnits = {"minutes", "hours", "days", "weeks", "months"};

// Every candidate phrase, in the words of the quick-entry language.
std::vector<std::string> candidates() {
  std::vector<std::string> out;
  const auto add = [&](std::string phrase) { out.push_back(std::move(phrase)); };
  for (auto w : {"today", "tonight", "tomorrow", "now", "at noon", "at midnight", "next week", "next month",
                 "this evening", "this afternoon", "this morning", "tomorrow morning", "tomorrow evening",
                 "tomorrow afternoon", "tomorrow night", "in an hour", "in a week", "in a month", "in a day",
                 "in half an hour"}) {
    add(w);
  }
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
  for (const auto& c : clocks) {
    add("at " + c);
    add("today at " + c);
    add("tomorrow at " + c);
  }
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
  auto draft = parse::parse_entry_with_defaults("water the plants " + phrase, kNow, "UTC", AlarmMode::on,
                                                Repeat::none);
  if (!draft) return false;
  return draft->title == "water the plants" && (draft->due_at != 0 || draft->repeat != Repeat::none);
}

}  // namespace

std::vector<std::string> time_phrases() {
  std::vector<std::string> kept;
  for (std::string& phrase : candidates()) {
    if (parses_whole(phrase)) kept.push_back(std::move(phrase));
  }
  return kept;
}

std::vector<std::string> task_sentences(std::size_t count) {
  // Short phrases ("tonight", "on friday", "every morning") are said far
  // more often than any one clock time, of which there are hundreds.
  std::vector<std::string> times;
  for (std::string& phrase : time_phrases()) {
    const bool short_phrase = std::count(phrase.begin(), phrase.end(), ' ') < 2;
    times.insert(times.end(), short_phrase ? 12 : 1, phrase);
  }
  std::mt19937 random(20260105);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  std::vector<std::string> out;
  out.reserve(count);
  while (out.size() < count) {
    const Pattern& pattern = kPatterns[pick(kPatterns.size())];
    std::string task(pattern.text);
    const std::size_t slot = task.find('#');
    task.replace(slot, 1, (*pattern.slot)[pick(pattern.slot->size())]);
    std::string sentence;
    switch (pick(10)) {
      case 0: case 1: case 2: sentence = "remind me to " + task; break;
      case 3: sentence = "i need to " + task; break;
      case 4: sentence = "don't forget to " + task; break;
      default: sentence = task; break;
    }
    // Most tasks carry a time, some two (a day and a clock or a repeat).
    const std::size_t timing = pick(10);
    if (timing < 7) sentence += " " + times[pick(times.size())];
    if (timing == 7) sentence = times[pick(times.size())] + " " + sentence;
    if (pick(20) == 0) sentence += " notes " + std::string((*pattern.slot)[pick(pattern.slot->size())]);
    out.push_back(std::move(sentence));
  }
  return out;
}

}  // namespace orvel::lm
