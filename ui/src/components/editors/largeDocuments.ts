import { type BlockNoteEditor, nodeToBlock } from "@blocknote/core";

// The editor finds a block by id with a walk over the whole document, and every block's view asks
// for its own block as it is drawn: a document of n blocks costs n walks when it is loaded. This
// looks blocks up in an index of the document instead, built once per document version.
type DocNode = BlockNoteEditor["prosemirrorState"]["doc"];

export function indexBlockLookup(editor: BlockNoteEditor): void {
  let indexed: DocNode | null = null;
  let byId = new Map<string, DocNode>();
  const original = editor.getBlock.bind(editor);
  editor.getBlock = ((ref: string | { id: string }) => {
    const doc = editor.prosemirrorState.doc;
    if (doc !== indexed) {
      byId = new Map();
      doc.descendants((node) => {
        if (node.type.isInGroup("bnBlock") && typeof node.attrs.id === "string") byId.set(node.attrs.id, node);
        // Blocks hold blocks, never text.
        return !node.isTextblock;
      });
      indexed = doc;
    }
    const node = byId.get(typeof ref === "string" ? ref : ref.id);
    return node ? nodeToBlock(node, doc) : original(ref);
  });
}


// HTML text past which a document is loaded in parts, one task each, so the page keeps answering.
export const PART_CHARS = 64 * 1024;

const BLOCK_TAGS = new Set(["P", "DIV", "UL", "OL", "LI", "H1", "H2", "H3", "H4", "H5", "H6", "TABLE", "BLOCKQUOTE", "PRE", "HR", "SECTION", "ARTICLE", "HEADER", "FOOTER", "FIGURE"]);

// Inert HTML cut into parts of about PART_CHARS, only between top-level block elements, so that
// each part parses into the blocks the whole would have given. A short text is one part.
export function splitHtml(html: string): string[] {
  if (html.length <= PART_CHARS) return [html];
  const body = new DOMParser().parseFromString(html, "text/html").body;
  const parts: string[] = [];
  let part = "";
  for (const node of Array.from(body.childNodes)) {
    const text = node instanceof Element ? node.outerHTML : new XMLSerializer().serializeToString(node);
    if (part.length >= PART_CHARS && node instanceof Element && BLOCK_TAGS.has(node.tagName)) {
      parts.push(part);
      part = "";
    }
    part += text;
  }
  parts.push(part);
  return parts;
}
