// Points where the page's tests watch it work. A test build lets a test
// observe them; elsewhere they cost one empty call.
const observers = new Map();

export function observe(name, observer) {
  observers.set(name, observer);
}

export function probe(name, value) {
  if (ORVEL_TEST) observers.get(name)?.(value);
}
