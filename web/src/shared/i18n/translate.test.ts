import { afterEach, describe, expect, it } from 'vitest';
import { allOutcomeMessages } from '../outcomes';
import { transcriptionLanguageLongLabel, TRANSCRIPTION_LANGUAGES } from '../languages';
import { getInterfaceLanguage, setInterfaceLanguage, t, translateTree } from './translate';
import { CATALOGUE_CONFLICTS, CATALOGUE_FILES, mergeCatalogues, ZH_CN_CATALOGUE } from './zh-CN';

afterEach(() => setInterfaceLanguage('en'));

describe('t', () => {
  it('leaves every text alone in English', () => {
    expect(getInterfaceLanguage()).toBe('en');
    expect(t('Recording')).toBe('Recording');
    expect(t('Version 1.0')).toBe('Version 1.0');
  });

  it('gives the telling rows in Chinese', () => {
    setInterfaceLanguage('zh-CN');
    const rows: Array<[string, string]> = [
      ['Recording', '正在录音'],
      ['Transcribing…', '正在转写…'],
      ['Inserted', '已填入'],
      ['Text is ready', '文字已生成'],
      ['Recording will end at 5 minutes.', '录音将在 5 分钟时结束。'],
      ['Answer from Quendle', 'Quendle 的回答'],
      ['Auto detect', '自动识别语言'],
      ['English', 'English'],
      ['WPM', '字/分钟'],
    ];
    for (const [english, chinese] of rows) expect(t(english), english).toBe(chinese);
  });

  it('applies the pattern rules, narrower ones first', () => {
    setInterfaceLanguage('zh-CN');
    const rows: Array<[string, string]> = [
      ['Recording attempts remaining: 2 of 3. Insertion retries do not use an attempt.', '剩余录音次数：2/3。重试文字插入不会消耗次数。'],
      ['Version v0.1.13', '版本 v0.1.13'],
      ['Recorder: Recording', '录音器：正在录音'],
      ['Recorder: Warming up', '录音器：Warming up'],
      ['3 input devices detected', '检测到 3 个输入设备'],
      ['4 available', '4 个可用'],
      ['Listening: 9 seconds remaining', '正在监听，还剩 9 秒'],
      ['Copy dictation from 10:42', '复制 10:42 的转写'],
      ['Microphone 2', '麦克风 2'],
      ['Edit Kubernetes', '编辑 Kubernetes'],
      ['Delete “Kubernetes” from your local Dictionary?', '从本地词典中删除“Kubernetes”？'],
      ['Delete Kubernetes', '删除 Kubernetes'],
      ['Attempts remaining: 1 of 5', '剩余尝试次数：1/5'],
      ['12 records', '12 条记录'],
      ['1 record', '1 条记录'],
      // Whole-text matches only.
      ['Microphone two', 'Microphone two'],
      ['Version', 'Version'],
      ['x 12 records', 'x 12 records'],
    ];
    for (const [english, chinese] of rows) expect(t(english), english).toBe(chinese);
  });

  it('prefers the catalogue over a pattern', () => {
    setInterfaceLanguage('zh-CN');
    expect(t('Version unavailable')).toBe(ZH_CN_CATALOGUE.get('Version unavailable'));
  });

  it('sets the document language', () => {
    setInterfaceLanguage('zh-CN');
    expect(document.documentElement.lang).toBe('zh-CN');
    setInterfaceLanguage('en');
    expect(document.documentElement.lang).toBe('en');
  });
});

describe('translateTree', () => {
  function screen(): HTMLElement {
    const root = document.createElement('div');
    const heading = document.createElement('h1');
    heading.textContent = '  Recording\n';
    const input = document.createElement('input');
    input.placeholder = 'Auto detect';
    input.setAttribute('aria-label', 'Inserted');
    const user = document.createElement('p');
    user.setAttribute('translate', 'no');
    user.title = 'Recording';
    const inner = document.createElement('span');
    inner.textContent = 'Recording';
    user.append(inner);
    const blank = document.createTextNode('   ');
    root.title = 'Text is ready';
    root.append(heading, input, user, blank);
    return root;
  }

  it('translates text and the three attributes, keeping white space and user content', () => {
    const root = screen();
    setInterfaceLanguage('zh-CN');
    translateTree(root);
    expect(root.querySelector('h1')?.textContent).toBe('  正在录音\n');
    expect(root.querySelector('input')?.placeholder).toBe('自动识别语言');
    expect(root.querySelector('input')?.getAttribute('aria-label')).toBe('已填入');
    expect(root.title).toBe('文字已生成');
    expect(root.querySelector('p')?.title).toBe('Recording');
    expect(root.querySelector('span')?.textContent).toBe('Recording');
    expect(root.lastChild?.textContent).toBe('   ');
  });

  it('goes en → zh-CN → en and back any number of times', () => {
    const root = screen();
    const english = root.innerHTML;
    setInterfaceLanguage('zh-CN');
    translateTree(root);
    const chinese = root.innerHTML;
    translateTree(root);
    expect(root.innerHTML).toBe(chinese);
    setInterfaceLanguage('en');
    translateTree(root);
    expect(root.innerHTML).toBe(english);
    setInterfaceLanguage('zh-CN');
    translateTree(root);
    expect(root.innerHTML).toBe(chinese);
  });

  it('takes a text the page rewrote after translation as the new source', () => {
    const root = document.createElement('div');
    const count = document.createElement('span');
    count.textContent = '2 records';
    root.append(count);
    setInterfaceLanguage('zh-CN');
    translateTree(root);
    expect(count.textContent).toBe('2 条记录');
    count.textContent = '3 records';
    count.title = 'Recording';
    translateTree(root);
    expect(count.textContent).toBe('3 条记录');
    count.title = 'Inserted';
    translateTree(root);
    expect(count.title).toBe('已填入');
    setInterfaceLanguage('en');
    translateTree(root);
    expect([count.textContent, count.title]).toEqual(['3 records', 'Inserted']);
  });

  it('goes on after user content that ends a nested list', () => {
    const root = document.createElement('div');
    const list = document.createElement('ul');
    const item = document.createElement('li');
    const user = document.createElement('span');
    user.setAttribute('translate', 'no');
    user.textContent = 'Recording';
    item.append(user);
    list.append(item);
    const after = document.createElement('p');
    after.textContent = 'Inserted';
    after.title = 'Recording';
    root.append(list, after);
    setInterfaceLanguage('zh-CN');
    translateTree(root);
    expect([user.textContent, after.textContent, after.title]).toEqual(['Recording', '已填入', '正在录音']);
  });

  it('skips a root inside translate="no" and walks a whole document', () => {
    const outer = document.createElement('div');
    outer.setAttribute('translate', 'no');
    const inner = document.createElement('span');
    inner.textContent = 'Recording';
    outer.append(inner);
    document.body.append(outer);
    const visible = document.createElement('b');
    visible.textContent = 'Recording';
    document.body.append(visible);
    setInterfaceLanguage('zh-CN');
    translateTree(inner);
    translateTree(document);
    expect(inner.textContent).toBe('Recording');
    expect(visible.textContent).toBe('正在录音');
    outer.remove();
    visible.remove();
  });
});

describe('zh-CN catalogue', () => {
  it('has no two files that disagree on a key', () => {
    expect(CATALOGUE_CONFLICTS).toEqual([]);
    expect(Object.keys(CATALOGUE_FILES).length).toBeGreaterThan(1);
  });

  it('reports a disagreement between two files', () => {
    const { catalogue, conflicts } = mergeCatalogues({ './a.ts': { Save: '保存', Close: '关闭' }, './b.ts': { Save: '存储', Close: '关闭' } });
    expect(conflicts).toEqual(['"Save": ./a.ts says "保存", ./b.ts says "存储"']);
    expect(catalogue.get('Save')).toBe('保存');
  });

  it('covers every outcome message and language label, with no empty entry', () => {
    const texts = [...allOutcomeMessages(), ...TRANSCRIPTION_LANGUAGES.map(transcriptionLanguageLongLabel)];
    expect(texts.filter((text) => !ZH_CN_CATALOGUE.has(text))).toEqual([]);
    expect([...ZH_CN_CATALOGUE].filter(([english, chinese]) => english.trim() === '' || chinese.trim() === '')).toEqual([]);
  });
});
