// A code set as the engine lists it: read on opening, offered in the header.
export interface CodeSet {
  id: number;
  name: string;
  row_count: number;
}
