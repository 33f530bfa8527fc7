// Renders the same letter with docxtemplater: node docxtemplater_bench.js WORKDIR N
// Prints the time of the render and the size of the document part it wrote.
const fs = require("fs");
const path = require("path");
const PizZip = require("pizzip");
const Docxtemplater = require("docxtemplater");

const dir = process.argv[2];
const n = process.argv[3];
const template = fs.readFileSync(path.join(dir, "letter_docxtemplater.docx"));
const data = JSON.parse(fs.readFileSync(path.join(dir, `rows_${n}.json`), "utf8"));
const t0 = process.hrtime.bigint();
const zip = new PizZip(template);
const doc = new Docxtemplater(zip, { paragraphLoop: true });
doc.render(data);
const out = doc.getZip();
const buf = out.generate({ type: "nodebuffer", compression: "DEFLATE", compressionOptions: { level: 6 } });
fs.writeFileSync(path.join(dir, `report_dt_${n}.docx`), buf);
const s = Number(process.hrtime.bigint() - t0) / 1e9;
const part = Buffer.byteLength(out.file("word/document.xml").asText(), "utf8");
console.log(`docxtemplater rows=${n} seconds=${s.toFixed(3)} part=${part} file=${buf.length}`);
