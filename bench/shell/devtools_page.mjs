// Evaluates an expression in a page of a running web-engine program through its DevTools websocket, waiting for
// the program and the page to appear, and prints the value as JSON.
// Usage: node --experimental-websocket devtools_page.mjs PORT PAGE-END SECONDS EXPRESSION (a promise is awaited)
import { evaluate } from "../../tests/support/devtools.mjs";

const [port, page, seconds, expression] = process.argv.slice(2);
const answer = await evaluate(port, page, expression, { seconds: Number(seconds) });
if ("exception" in answer) {
  console.error(answer.exception);
  process.exit(1);
}
console.log(JSON.stringify(answer.value));
