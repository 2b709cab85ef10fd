// The speech report: what dictation and always-listen hear and how soon.
#ifndef ORVEL_SPEECH_BENCH_REPORT_H_
#define ORVEL_SPEECH_BENCH_REPORT_H_

namespace orvel::bench {

// Prints the report's tables to standard output; 0 when it could run.
int speech_report();

}  // namespace orvel::bench

#endif  // ORVEL_SPEECH_BENCH_REPORT_H_
