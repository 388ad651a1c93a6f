// Evaluates an expression in a page of the running agent through its DevTools websocket and prints the
// value as JSON. Usage: node --experimental-websocket devtools.mjs PORT PAGE EXPRESSION
// PAGE is the end of the page's address ("index.html"); a promise is awaited.
import { evaluate, PageClosed } from "../support/devtools.mjs";

const [port, page, expression] = process.argv.slice(2);
try {
  const answer = await evaluate(port, page, expression);
  // An exception is printed as a value, so that a journey compares it instead of stopping on it.
  console.log(JSON.stringify("exception" in answer ? { exception: answer.exception } : answer.value));
} catch (error) {
  console.error(error instanceof PageClosed ? `the page ${page} closed before it answered` : error.message);
  process.exit(error instanceof PageClosed ? 3 : 2);
}
