// The history panel's own state. It lives as long as the page: a panel closed
// while searching or selecting reopens so, with the same query.
export const hs = {
  search: false,
  query: "",
  sort: "newest", // or "todo": oldest first, the order in which consultations are done
  selecting: false,
  selected: [], // in selection order
  confirm: false,
  menu: false,
  prep: false,
  rows: null, // review rows of an agenda read
  busy: false, // false, "reading" or "creating"
  server: null, // { query, ids } of the last server answer accepted
};
