// Chinese for English texts that carry a number or a name. Tried in this
// order, only when the catalogue has no entry; each pattern matches the whole
// text. Where two overlap, the narrower comes first (the dictionary deletion
// question before the general "Delete").

type Rule = [pattern: RegExp, render: (groups: string[], lookup: (text: string) => string | undefined) => string];

export const PATTERN_RULES: readonly Rule[] = [
  [
    /^Recording attempts remaining: (\d+) of (\d+)\. Insertion retries do not use an attempt\.$/,
    ([left, total]) => `剩余录音次数：${left}/${total}。重试文字插入不会消耗次数。`,
  ],
  [/^Version (.+)$/, ([version]) => `版本 ${version}`],
  [/^Recorder: (.+)$/, ([status], lookup) => `录音器：${lookup(status) ?? status}`],
  [/^(\d+) input devices detected$/, ([count]) => `检测到 ${count} 个输入设备`],
  [/^(\d+) available$/, ([count]) => `${count} 个可用`],
  [/^Listening: (\d+) seconds remaining$/, ([seconds]) => `正在监听，还剩 ${seconds} 秒`],
  [/^Copy dictation from (.+)$/, ([when]) => `复制 ${when} 的转写`],
  [/^Microphone (\d+)$/, ([index]) => `麦克风 ${index}`],
  [/^Edit (.+)$/, ([name]) => `编辑 ${name}`],
  [/^Delete “(.+)” from your local Dictionary\?$/, ([term]) => `从本地词典中删除“${term}”？`],
  [/^Delete (.+)$/, ([name]) => `删除 ${name}`],
  [/^Attempts remaining: (\d+) of (\d+)$/, ([left, total]) => `剩余尝试次数：${left}/${total}`],
  [/^(\d+) records?$/, ([count]) => `${count} 条记录`],
];

/** The first matching rule's Chinese, or undefined. `lookup` is the catalogue (for nested texts). */
export function translateByPattern(text: string, lookup: (text: string) => string | undefined): string | undefined {
  for (const [pattern, render] of PATTERN_RULES) {
    const match = pattern.exec(text);
    if (match) return render(match.slice(1), lookup);
  }
  return undefined;
}
